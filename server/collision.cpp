#include "core/sdl.h"
#include "server/server.h"

// Car-to-car collision. Car i's mask pixel (px, py) meets car j's mask pixel
// (trunc((px + xi) - xj), trunc((py + yi) - yj)), the sums in the cars' own
// float precision. Each overlapping pixel pushes car i away from the half of
// its mask where it lies and car j the other way; the summed pushes are then
// scaled down to at most 5 pixels per axis and applied.

namespace {

// The cars in the pass: those of players whose keys have been replayed. A
// player that has never sent a key (perhaps from a forged address) neither
// pushes nor is pushed, so its address gets no "collision" and its clock is
// not reset: it times out.
bool takes_part(const client& c) { return c.active && c.raced; }

constexpr int max_push = 5;
constexpr int half = car_size / 2;  // columns and rows 0..14 are the first half
constexpr uint32_t first_half_bits = (uint32_t{1} << half) - 1;

// The pair is compared only when trunc(xi - xj) and trunc(yi - yj) both lie
// within -29..29. Written as comparisons on the difference itself, which
// is the same test and never converts a value that does not fit an int.
bool close_enough(const car& a, const car& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return dx > -car_size && dx < car_size && dy > -car_size && dy < car_size;
}

// Where column (or row) p of car i's mask falls on car j's mask. The
// caller has checked close_enough, so the value fits an int.
int offset_of(int p, float from, float to) {
  return static_cast<int>((static_cast<float>(p) + from) - to);
}

void push_pair(client& ci, client& cj, int px, int py) {
  const int x = px < half ? 1 : -1;
  const int y = py < half ? 1 : -1;
  ci.push_x += x;
  cj.push_x -= x;
  ci.push_y += y;
  cj.push_y -= y;
}

int scale_push(int32_t push) {
  while (push > max_push || push < -max_push) push /= 2;
  return push;
}

uint8_t green_at(SDL_Surface* fun, int x, int y) {
  Uint8 r, g, b;
  SDL_GetRGB(getpixel(fun, x, y), fun->format, &r, &g, &b);
  return g;
}

uint32_t shifted(uint32_t row, int shift) {
  if (shift >= 32 || shift <= -32) return 0;
  return shift >= 0 ? row >> shift : row << -shift;
}

// Car i's sums px + xi (and py + yi), as the pixel pass forms them, for
// px 0..29 and two more so that the loops over them run 32 wide.
constexpr int lanes = 32;
struct car_sums {
  float x[lanes];
  float y[lanes];
};

void sums_of(const car& c, car_sums* out) {
  for (int p = 0; p < lanes; ++p) {
    out->x[p] = static_cast<float>(p) + c.x;
    out->y[p] = static_cast<float>(p) + c.y;
  }
}

// Where a map of columns (or rows) p of car i onto car j's mask lies
// within 1..29 (column 0 and row 0 of car j are never tested): p from
// *first to *last, or no p when *first > *last. The map never decreases with
// p (sums, differences and truncation all keep the order), so that is one
// span, told by two counts; the two extra lanes never decrease it either
// and only push the counts past 30.
void tested_span(const int (&q)[lanes], int* first, int* last) {
  int below = 0, inside = 0;
  for (int p = 0; p < lanes; ++p) {
    below += q[p] < 1;
    inside += q[p] < car_size;
  }
  *first = below < car_size ? below : car_size;
  *last = (inside < car_size ? inside : car_size) - 1;
}

// The columns of the span that do not meet column p + shift of car j.
int off_shift(const int (&q)[lanes], int first, int last, int shift) {
  int off = 0;
  for (int p = 0; p < lanes; ++p) off += (q[p] - p != shift) & (p >= first) & (p <= last);
  return off;
}

uint32_t span_bits(int first, int last) {
  return static_cast<uint32_t>(((uint64_t{1} << (last + 1)) - 1) & ~((uint64_t{1} << first) - 1));
}

// Overlaps of one close pair, counted on the row bit-sets. Column px of
// car i's mask meets column qx[px] of car j's, and row py meets row qy[py],
// each map built with the very expression of the pixel pass (the sums,
// less the other car's coordinate, truncated), so that every rounding case
// lands where it lands there. The column map is applied as runs of constant
// shift: one run as a rule, more where rounding folds or skips a column.
inline __attribute__((always_inline)) void accumulate_pair_rows(const uint32_t* rows_i,
                                                                const uint32_t* rows_j,
                                                                const car_sums& sums_i, client& ci,
                                                                client& cj) {
  int qx[lanes], qy[lanes];
  const float xj = cj.car.x, yj = cj.car.y;
  for (int p = 0; p < lanes; ++p) qx[p] = static_cast<int>(sums_i.x[p] - xj);
  for (int p = 0; p < lanes; ++p) qy[p] = static_cast<int>(sums_i.y[p] - yj);
  int col_first, col_last, row_first, row_last;
  tested_span(qx, &col_first, &col_last);
  tested_span(qy, &row_first, &row_last);
  if (col_first > col_last || row_first > row_last) return;

  // The runs: columns of car i whose column on car j is px + shift.
  uint32_t run_columns[car_size];
  int run_shift[car_size];
  int run_count = 1;
  run_shift[0] = qx[col_first] - col_first;
  run_columns[0] = span_bits(col_first, col_last);
  if (off_shift(qx, col_first, col_last, run_shift[0]) != 0) {
    run_count = 0;
    for (int p = col_first; p <= col_last; ++p) {
      const int shift = qx[p] - p;
      if (run_count == 0 || run_shift[run_count - 1] != shift) {
        run_shift[run_count] = shift;
        run_columns[run_count++] = 0;
      }
      run_columns[run_count - 1] |= uint32_t{1} << p;
    }
  }

  int x_push = 0, y_push = 0;
  if (run_count == 1) {
    // One shift for all columns (|shift| <= 29): through 64 bits it is a
    // right shift for shift >= 0 and a left one below, without a branch.
    const int shift = run_shift[0];
    const uint32_t columns = run_columns[0];
    const auto met = [&](int py) {
      const uint64_t row_j = rows_j[qy[py]];
      return static_cast<uint32_t>((row_j << 32) >> (32 + shift)) & columns & rows_i[py];
    };
    // Pixels met in the upper and the lower rows, and in the first columns.
    int upper = 0, lower = 0, first = 0;
    const int upper_last = row_last < half ? row_last : half - 1;
    for (int py = row_first; py <= upper_last; ++py) {
      const uint32_t m = met(py);
      upper += __builtin_popcount(m);
      first += __builtin_popcount(m & first_half_bits);
    }
    for (int py = row_first > half ? row_first : half; py <= row_last; ++py) {
      const uint32_t m = met(py);
      lower += __builtin_popcount(m);
      first += __builtin_popcount(m & first_half_bits);
    }
    x_push = 2 * first - (upper + lower);  // first half pushes i toward larger x
    y_push = upper - lower;
  } else {
    for (int py = row_first; py <= row_last; ++py) {
      const uint32_t row_j = rows_j[qy[py]];
      uint32_t met = 0;
      for (int r = 0; r < run_count; ++r) met |= shifted(row_j, run_shift[r]) & run_columns[r];
      met &= rows_i[py];
      const int all = __builtin_popcount(met);
      x_push += 2 * __builtin_popcount(met & first_half_bits) - all;
      y_push += py < half ? all : -all;
    }
  }
  ci.push_x += x_push;
  cj.push_x -= x_push;
  ci.push_y += y_push;
  cj.push_y -= y_push;
}

void accumulate_pair_pixels(server_state* s, client& ci, client& cj) {
  SDL_Surface* mi = s->cars[mask_index(ci.car.angle)];
  SDL_Surface* mj = s->cars[mask_index(cj.car.angle)];
  const int w = s->cars[0]->w, h = s->cars[0]->h;
  for (int px = 0; px < w; ++px) {
    for (int py = 0; py < h; ++py) {
      if (getpixel(mi, px, py) == 0) continue;
      const int qx = offset_of(px, ci.car.x, cj.car.x);
      const int qy = offset_of(py, ci.car.y, cj.car.y);
      if (qx < 1 || qx >= w || qy < 1 || qy >= h) continue;
      if (getpixel(mj, qx, qy) == 0) continue;
      push_pair(ci, cj, px, py);
    }
  }
}

}  // namespace

void clear_pushes(server_state* s) {
  for (client& c : s->clients) c.push_x = c.push_y = 0;
}

// The counts are popcounts: where the processor has an instruction for
// them, a copy of this function built for it is picked at load time (not
// under ThreadSanitizer, whose instrumented picker would run before the
// sanitizer is set up).
#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
void accumulate_pushes(server_state* s) {
  // Each car's mask, once per pass.
  const uint32_t* rows[max_clients];
  for (int i = 0; i < max_clients; ++i) {
    const client& c = s->clients[i];
    rows[i] = takes_part(c) ? s->car_rows[mask_index(c.car.angle)] : nullptr;
  }
  for (int i = 0; i < max_clients; ++i) {
    client& ci = s->clients[i];
    if (!takes_part(ci)) continue;
    car_sums sums_i;  // car i's sums, made for its first close partner
    bool have_sums = false;
    for (int j = i + 1; j < max_clients; ++j) {
      client& cj = s->clients[j];
      if (!takes_part(cj) || !close_enough(ci.car, cj.car)) continue;
      if (!have_sums) sums_of(ci.car, &sums_i);
      have_sums = true;
      accumulate_pair_rows(rows[i], rows[j], sums_i, ci, cj);
    }
  }
}

void accumulate_pushes_by_pixel(server_state* s) {
  for (int i = 0; i < max_clients; ++i) {
    client& ci = s->clients[i];
    if (!takes_part(ci)) continue;
    for (int j = i + 1; j < max_clients; ++j) {
      client& cj = s->clients[j];
      if (!takes_part(cj) || !close_enough(ci.car, cj.car)) continue;
      accumulate_pair_pixels(s, ci, cj);
    }
  }
}

void apply_pushes(server_state* s) {
  const int w = s->cars[0]->w, h = s->cars[0]->h;
  for (int i = 0; i < max_clients; ++i) {
    client& c = s->clients[i];
    if (!takes_part(c) || (c.push_x == 0 && c.push_y == 0)) continue;
    const int sx = scale_push(c.push_x);
    const int sy = scale_push(c.push_y);
    // Well inside the map before the push, tested before the map is read:
    // with at most 5 pixels of push the pixel read then lies on the map.
    if (!(c.car.x > w && c.car.x < s->fun->w - w && c.car.y > h && c.car.y < s->fun->h - h)) {
      continue;
    }
    const int tx = static_cast<int>(c.car.x + static_cast<float>(sx));
    const int ty = static_cast<int>(c.car.y + static_cast<float>(sy));
    if (green_at(s->fun, tx, ty) == 0) continue;  // never onto a wall
    c.car.x = c.car.x + static_cast<float>(sx);
    c.car.y = c.car.y + static_cast<float>(sy);
    // The player drives the ticks replayed beyond the server tick again
    // from the push: they do not count against its pace.
    const int32_t ahead = ticks_after(c.tick, s->tick);
    if (ahead > 0)
      c.car_tick =
          static_cast<int32_t>(static_cast<uint32_t>(c.car_tick) - static_cast<uint32_t>(ahead));
    send_collision(s, i);
  }
}

void collision_pass(server_state* s) {
  if (!s->fun || !car_masks_ready(s)) return;
  clear_pushes(s);
  accumulate_pushes(s);
  apply_pushes(s);
}
