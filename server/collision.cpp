#include "core/sdl.h"
#include "server/server.h"

// Car-to-car collision. Car i's mask pixel (px, py) meets car j's mask pixel
// (trunc((px + xi) - xj), trunc((py + yi) - yj)), the sums in the cars' own
// float precision. Each overlapping pixel pushes car i away from the half of
// its mask where it lies and car j the other way; the summed pushes are then
// scaled down to at most 5 pixels per axis and applied.

namespace {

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

// One column run: the columns px of car i's mask (bits of `columns`) whose
// column on car j's mask is px + shift, within 1..29.
struct column_run {
  uint32_t columns;
  int shift;
};

uint32_t shifted(uint32_t row, int shift) {
  if (shift >= 32 || shift <= -32) return 0;
  return shift >= 0 ? row >> shift : row << -shift;
}

// Overlaps of one close pair, counted on the row bit-sets. The column and
// row maps are built with the very expression of the pixel pass, so every
// rounding case lands where it lands there. Truncation toward zero can fold
// two columns onto one; the map is then applied as runs of constant shift.
void accumulate_pair_rows(server_state* s, client& ci, client& cj) {
  const uint32_t* rows_i = s->car_rows[mask_index(ci.car.angle)];
  const uint32_t* rows_j = s->car_rows[mask_index(cj.car.angle)];

  column_run runs[car_size];
  int run_count = 0;
  for (int px = 0; px < car_size; ++px) {
    const int qx = offset_of(px, ci.car.x, cj.car.x);
    if (qx < 1 || qx >= car_size) continue;  // column 0 of car j is never tested
    const int shift = qx - px;
    if (run_count == 0 || runs[run_count - 1].shift != shift) runs[run_count++] = {0, shift};
    runs[run_count - 1].columns |= uint32_t{1} << px;
  }
  if (run_count == 0) return;

  int x_push = 0, y_push = 0;
  for (int py = 0; py < car_size; ++py) {
    const uint32_t row_i = rows_i[py];
    if (row_i == 0) continue;
    const int qy = offset_of(py, ci.car.y, cj.car.y);
    if (qy < 1 || qy >= car_size) continue;  // row 0 of car j is never tested
    const uint32_t row_j = rows_j[qy];
    uint32_t met = 0;
    for (int r = 0; r < run_count; ++r) met |= shifted(row_j, runs[r].shift) & runs[r].columns;
    met &= row_i;
    if (met == 0) continue;
    const int all = __builtin_popcount(met);
    const int first = __builtin_popcount(met & first_half_bits);
    x_push += 2 * first - all;  // first half pushes i toward larger x
    y_push += py < half ? all : -all;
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

template <void (*accumulate_pair)(server_state*, client&, client&)>
void accumulate_all(server_state* s) {
  for (int i = 0; i < max_clients; ++i) {
    client& ci = s->clients[i];
    if (!ci.active) continue;
    for (int j = i + 1; j < max_clients; ++j) {
      client& cj = s->clients[j];
      if (!cj.active || !close_enough(ci.car, cj.car)) continue;
      accumulate_pair(s, ci, cj);
    }
  }
}

}  // namespace

void clear_pushes(server_state* s) {
  for (client& c : s->clients) c.push_x = c.push_y = 0;
}

void accumulate_pushes(server_state* s) { accumulate_all<accumulate_pair_rows>(s); }

void accumulate_pushes_by_pixel(server_state* s) { accumulate_all<accumulate_pair_pixels>(s); }

void apply_pushes(server_state* s) {
  const int w = s->cars[0]->w, h = s->cars[0]->h;
  for (int i = 0; i < max_clients; ++i) {
    client& c = s->clients[i];
    if (!c.active || (c.push_x == 0 && c.push_y == 0)) continue;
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
    send_collision(s, i);
  }
}

void collision_pass(server_state* s) {
  if (!s->fun || !car_masks_ready(s)) return;
  clear_pushes(s);
  accumulate_pushes(s);
  apply_pushes(s);
}
