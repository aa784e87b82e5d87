#include "tools/trackmaker/build.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "tools/trackmaker/field.h"
#include "tools/trackmaker/picture.h"

namespace {

const double pi = 3.141592653589793;

// Sector layout. A pixel normally takes the sector of the nearest driven
// position. Where two parts of the lap meet (a crossing, or two legs of a
// hairpin side by side) it takes the lower of their sectors instead: a car
// on the later part sees a sector it has already passed, which the lap
// count ignores, while a car on the earlier part sees its own. The price is
// that the later part's sector is hidden there, so every sector gets a
// stretch of its own, away from every other part of the lap.
//
// Two driven positions belong to different parts when they lie within
// merge_radius (in x and in y) of one pixel while their lap positions differ
// by more than the diagonal of that square and some slack.
const int part_gap = int(2 * merge_radius * 1.4143) + 14;
const int line_spread = 4;        // margin around a driven position that must not see a meeting
const double own_stretch = 24.0;  // unhidden lap length each sector needs
const double finish_behind_start = 16.0;  // the finish line lies this far behind the start

// Room around the start for a stack of 32 cars, which the collision pass
// can only push apart more than 30 pixels from the border; less room is
// taken only when the driver's stretch before checkpoint 0 has no more.
const int start_margins[] = {90, 70, 50};

// Grip off the road: the verge next to it, then the field. Lower grip, no
// walls: a car pushed off its line is slowed but always drives back.
const uint8_t verge_green = 236;
const uint8_t field_green = 214;
const int verge_width = 8;

struct surface_deleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using surface_ptr = std::unique_ptr<SDL_Surface, surface_deleter>;

size_t at(int x, int y) { return size_t(y) * map_width + x; }

const checkpoint_set* find_row(const char* name) {
  const int32_t row = find_checkpoint_row(name);
  return row < 0 ? nullptr : &db[row];
}

}  // namespace

SDL_Surface* ground_map(const std::vector<uint8_t>& ground) {
  SDL_Surface* s = new_map_surface(map_width, map_height);
  if (!s) return s;
  for (int y = 0; y < map_height; ++y)
    for (int x = 0; x < map_width; ++x) put_rgb(s, x, y, 0, ground[at(x, y)], 0);
  return s;
}

std::vector<uint8_t> make_ground(const track_recipe& r) {
  std::vector<uint8_t> g(size_t(map_width) * map_height, 255);
  for (int y = 0; y < map_height; ++y)
    for (int x = 0; x < map_width; ++x) {
      const int d = std::min(std::min(x, map_width - 1 - x), std::min(y, map_height - 1 - y));
      if (d >= r.band_width) continue;
      g[at(x, y)] = r.band_graded
                        ? uint8_t(255 - (255 - r.band_green) * (r.band_width - d) / r.band_width)
                        : r.band_green;
    }
  for (int i = 0; i < r.patch_count; ++i) {
    const grip_patch& p = r.patches[i];
    for (int y = std::max(0, p.y - p.radius); y <= std::min(map_height - 1, p.y + p.radius); ++y)
      for (int x = std::max(0, p.x - p.radius); x <= std::min(map_width - 1, p.x + p.radius); ++x)
        if ((x - p.x) * (x - p.x) + (y - p.y) * (y - p.y) <= p.radius * p.radius)
          g[at(x, y)] = std::min(g[at(x, y)], p.green);
  }
  return g;
}

namespace {

surface_ptr ground_surface(const std::vector<uint8_t>& ground) {
  return surface_ptr(ground_map(ground));
}

surface_ptr image_surface(const image& img) {
  surface_ptr s(new_map_surface(img.w, img.h));
  if (!s) return s;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const rgba& p = img.at(x, y);
      put_rgb(s.get(), x, y, p.r, p.g, p.b);
    }
  return s;
}

// Indices at which the driver's index has just wrapped to 0, i.e. where a
// cycle of the checkpoint list begins; entry 0 is the start of the log.
std::vector<size_t> cycle_starts(const std::vector<tick_record>& log) {
  std::vector<size_t> w{0};
  for (size_t i = 1; i < log.size(); ++i)
    if (log[i].next_checkpoint == 0 && log[i - 1].next_checkpoint != 0) w.push_back(i);
  return w;
}

float step_length(float x0, float y0, float x1, float y1) {
  return std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
}

int heading_degrees(double vx, double vy) {
  // A car at angle a moves along (-cos a, -sin a).
  int deg = int(std::lround(std::atan2(-vy, -vx) * 180.0 / pi));
  return ((deg % 360) + 360) % 360;
}

struct start_score {
  double cost = 1e30;
  start_point start;
};

}  // namespace

bool pick_start(const char* name, SDL_Surface* ground, const checkpoint_set& row,
                start_point* start, std::string* error) {
  const int n = checkpoint_count(row);
  car c{};
  c.x = float(row.list[n - 1].x);
  c.y = float(row.list[n - 1].y);
  c.old_x = c.x;
  c.old_y = c.y;
  c.w = c.h = car_size;
  double a = std::atan2(-(row.list[0].y - c.y), -(row.list[0].x - c.x));
  if (a < 0) a += 2 * pi;
  c.angle = float(a);
  driver_state d = driver_on(name, 0);
  std::vector<tick_record> log;
  drive_limits lim;
  lim.cycles = 4;
  lim.max_ticks = 80000;
  drive(name, ground, &c, &d, lim, &log);
  const std::vector<size_t> w = cycle_starts(log);
  if (w.size() < 4) {
    *error = "the driver does not complete three rounds of its checkpoints on the open ground";
    return false;
  }
  const size_t b = w[2], e = w[3];
  std::vector<double> arc(e - b, 0.0);
  for (size_t i = b + 1; i < e; ++i)
    arc[i - b] = arc[i - 1 - b] + step_length(log[i - 1].x, log[i - 1].y, log[i].x, log[i].y);
  const double lap = arc.back();

  start_score best;
  for (const int margin : start_margins) {
    for (size_t i = b; i + 1 < e && log[i].next_checkpoint == 0; i += 3) {
      start_point s;
      s.x = int32_t(std::lround(log[i].x));
      s.y = int32_t(std::lround(log[i].y));
      if (s.x < margin || s.y < margin || s.x > map_width - margin || s.y > map_height - margin)
        continue;
      s.angle = heading_degrees(log[i + 1].x - log[i].x, log[i + 1].y - log[i].y);
      double cost = 0;
      // Other parts of the lap near the start would share its sectors.
      for (size_t j = b; j < e; ++j) {
        double da = std::fabs(arc[j - b] - arc[i - b]);
        da = std::min(da, lap - da);
        if (da > 250 && step_length(log[j].x, log[j].y, float(s.x), float(s.y)) < 110) cost += 1e5;
      }
      car t = car_at_start(s);
      driver_state dd = driver_on(name, 0);
      drive_limits l;
      l.cycles = 9;
      l.max_ticks = 80000;
      const drive_result r = drive(name, ground, &t, &dd, l, nullptr);
      if (r.cycles < 9) continue;
      if (r.blocked) cost += 1e6;
      if (r.max_stall > 40) cost += 1e6;
      int lo = 1 << 30, hi = 0;
      for (int k = 1; k < 9; ++k) {
        const int len = r.cycle_ticks[k] - r.cycle_ticks[k - 1];
        lo = std::min(lo, len);
        hi = std::max(hi, len);
      }
      cost += r.cycle_ticks[5] + 2.0 * (hi - lo);
      if (cost < best.cost) {
        best.cost = cost;
        best.start = s;
      }
    }
    if (best.cost < 1e30) break;
  }
  if (best.cost >= 1e30) {
    *error = "no start point on the stretch before checkpoint 0";
    return false;
  }
  *start = best.start;
  return true;
}

namespace {

// Lap position of every tick of the undisturbed line, in pixels of a
// reference lap from the finish line: the position of the nearest tick of
// the reference lap among those where the driver aims at the same
// checkpoint. Laps whose lines differ a little so get the same positions
// at the same place, and a detour stays within its stretch of the lap.
struct lap_positions {
  std::vector<double> q;              // per tick of the line
  double length = 0;                  // of the reference lap
  size_t ref_begin = 0, ref_end = 0;  // the reference lap's ticks in the line
};

bool place_on_lap(const std::vector<tick_record>& line, const start_point& start, int n,
                  lap_positions* out, std::string* error) {
  const std::vector<size_t> w = cycle_starts(line);
  if (w.size() < 5) {
    *error = "too few rounds in the line";
    return false;
  }
  // The reference: the round of the checkpoints of median length, among
  // those after the first.
  std::vector<std::pair<size_t, size_t>> rounds;
  for (size_t k = 1; k + 1 < w.size(); ++k) rounds.emplace_back(w[k + 1] - w[k], k);
  std::sort(rounds.begin(), rounds.end());
  const size_t k = rounds[rounds.size() / 2].second;
  const size_t b = w[k], e = w[k + 1];
  std::vector<double> arc(e - b + 1, 0.0);
  for (size_t i = b + 1; i <= e; ++i)
    arc[i - b] = arc[i - 1 - b] + step_length(line[i - 1].x, line[i - 1].y, line[i].x, line[i].y);
  const double length = arc[e - b];
  std::vector<size_t> seg_begin(n + 1, 0), seg_end(n + 1, 0);
  for (size_t i = e; i-- > b;) seg_begin[line[i].next_checkpoint] = i;
  for (size_t i = b; i < e; ++i) seg_end[line[i].next_checkpoint] = i + 1;
  for (int j = 0; j < n; ++j)
    if (seg_end[j] <= seg_begin[j] || line[seg_begin[j]].next_checkpoint != j) {
      *error = "a checkpoint is skipped in the reference lap";
      return false;
    }

  auto nearest_ref = [&](int j, float x, float y) {
    size_t best = seg_begin[j];
    float best_d = 1e30f;
    for (size_t i = seg_begin[j]; i < seg_end[j]; ++i) {
      const float d = (line[i].x - x) * (line[i].x - x) + (line[i].y - y) * (line[i].y - y);
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    return arc[best - b];
  };
  const double finish = nearest_ref(0, float(start.x), float(start.y)) - finish_behind_start;
  out->q.resize(line.size());
  for (size_t t = 0; t < line.size(); ++t) {
    const double a = nearest_ref(line[t].next_checkpoint, line[t].x, line[t].y);
    out->q[t] = std::fmod(a - finish + 2 * length, length);
  }
  out->length = length;
  out->ref_begin = b;
  out->ref_end = e;
  return true;
}

// Which pixels see two parts of the lap: their square of merge_radius
// holds lap positions that differ by more than part_gap, measured both
// plainly and with the lap turned by half a lap, so that the finish (where
// the lap position wraps from the lap length to 0) is not taken for a
// meeting.
std::vector<uint8_t> meeting_pixels(const std::vector<tick_record>& line, const lap_positions& lp) {
  const size_t cells = size_t(map_width) * map_height;
  std::vector<uint16_t> lo(cells, 65535), hi(cells, 0), lo2(cells, 65535), hi2(cells, 0);
  const double half = lp.length / 2;
  for (size_t t = 0; t < line.size(); ++t) {
    const size_t i = at(int(line[t].x), int(line[t].y));
    const uint16_t q = uint16_t(lp.q[t]);
    const uint16_t q2 = uint16_t(std::fmod(lp.q[t] + half, lp.length));
    lo[i] = std::min(lo[i], q);
    hi[i] = std::max(hi[i], q);
    lo2[i] = std::min(lo2[i], q2);
    hi2[i] = std::max(hi2[i], q2);
  }
  min_filter(map_width, map_height, &lo, merge_radius);
  max_filter(map_width, map_height, &hi, merge_radius);
  min_filter(map_width, map_height, &lo2, merge_radius);
  max_filter(map_width, map_height, &hi2, merge_radius);
  std::vector<uint8_t> meet(cells, 0);
  for (size_t i = 0; i < cells; ++i)
    if (hi[i] >= lo[i] && hi[i] - lo[i] > part_gap && hi2[i] - lo2[i] > part_gap) meet[i] = 1;
  return meet;
}

// Sector boundaries on the lap, from the finish: zone 0 is [b[0], b[1]),
// sector k is [b[k], b[k + 1]), b[32] is the lap length. In every lap of the
// line, each sector holds a piece of own_stretch pixels where the car sees
// no other part of the lap, so that it sees the sector whatever the
// meetings hide; the boundaries are as evenly spread as that allows.
bool lay_sectors(const std::vector<tick_record>& line, const lap_positions& lp,
                 const std::vector<uint8_t>& meet, double* b, std::string* error) {
  const double length = lp.length;
  std::vector<uint8_t> near_meet = meet;
  max_filter(map_width, map_height, &near_meet, line_spread);
  struct lap_tick {
    double q;
    bool clear;
  };
  // The line cut into laps where its lap position wraps; the piece after
  // the last wrap only carries the last lap to its finish.
  std::vector<std::vector<lap_tick>> laps(1);
  for (size_t t = 0; t < line.size(); ++t) {
    if (t > 0 && lp.q[t] < lp.q[t - 1] - length / 2) laps.emplace_back();
    laps.back().push_back(lap_tick{lp.q[t], near_meet[at(int(line[t].x), int(line[t].y))] == 0});
  }
  const size_t full = laps.size() - 1;
  if (std::getenv("TRACKMAKER_DEBUG")) {
    for (size_t i = 0; i < laps.size() && i < 3; ++i) {
      for (size_t k = 0; k < laps[i].size(); k += 8)
        std::fputc(laps[i][k].clear ? '.' : '#', stderr);
      std::fputc('\n', stderr);
    }
  }

  // Earliest end of a sector that begins at `from` in one lap: just after
  // its first unhidden piece there (huge when there is none).
  auto earliest_in = [&](const std::vector<lap_tick>& lap, double from) {
    double run = -1;
    for (const lap_tick& r : lap) {
      if (r.q < from) continue;
      if (!r.clear) {
        run = -1;
        continue;
      }
      if (run < 0) run = r.q;
      if (r.q - run >= own_stretch) return r.q + 1e-3;
    }
    return 1e30;
  };
  auto latest_in = [&](const std::vector<lap_tick>& lap, double to) {
    double run = -1;
    for (size_t i = lap.size(); i-- > 0;) {
      const lap_tick& r = lap[i];
      if (r.q >= to) continue;
      if (!r.clear) {
        run = -1;
        continue;
      }
      if (run < 0) run = r.q;
      if (run - r.q >= own_stretch) return r.q;
    }
    return -1e30;
  };
  // Lap 0 starts at the start, behind which its zone 0 began; the last
  // piece needs only its zone 0, where the lap before it is counted.
  auto earliest_end = [&](double from) {
    double e = 0;
    for (size_t i = 0; i < full; ++i)
      if (i > 0 || from > 0) e = std::max(e, earliest_in(laps[i], from));
    if (from == 0) e = std::max(e, earliest_in(laps[full], 0));
    return e;
  };
  auto latest_start = [&](double to) {
    double s = 1e30;
    for (size_t i = 0; i < full; ++i) s = std::min(s, latest_in(laps[i], to));
    return s;
  };
  double latest[33];
  latest[32] = length;
  for (int k = 31; k >= 1; --k) latest[k] = latest_start(latest[k + 1]);
  if (latest[1] < 0) {
    *error = "the lap has too little length clear of its other parts for 32 sectors";
    return false;
  }
  b[0] = 0;
  b[32] = length;
  for (int k = 1; k <= 31; ++k) {
    const double lo = earliest_end(b[k - 1]);
    const double hi = latest[k];
    if (lo > hi) {
      if (std::getenv("TRACKMAKER_DEBUG")) {
        std::fprintf(stderr, "sector %d from %.0f: earliest end %.0f, latest %.0f, lap %.0f\n",
                     k - 1, b[k - 1], lo, hi, length);
        for (size_t i = 0; i <= full; ++i)
          std::fprintf(stderr, "  lap %zu: %.0f..%.0f earliest %.0f latest %.0f\n", i,
                       laps[i].front().q, laps[i].back().q, earliest_in(laps[i], b[k - 1]),
                       latest_in(laps[i], latest[k + 1]));
      }
      char buf[120];
      std::snprintf(buf, sizeof buf, "sector %d does not fit between the lap's crossings", k - 1);
      *error = buf;
      return false;
    }
    b[k] = std::min(std::max(length * k / 32.0, lo), hi);
  }
  return true;
}

// Small pieces of field that the road surrounds (where laps part and meet
// again) become road: no driven position is near them, so this changes
// nothing for the line, and the picture shows no specks of grass.
void fill_islands(std::vector<uint8_t>* road) {
  const int island_max = 2500;
  const size_t cells = size_t(map_width) * map_height;
  std::vector<uint8_t> seen(cells, 0);
  std::vector<size_t> piece, todo;
  for (size_t i = 0; i < cells; ++i) {
    if (seen[i] || (*road)[i]) continue;
    piece.clear();
    todo.assign(1, i);
    seen[i] = 1;
    bool border = false;
    while (!todo.empty()) {
      const size_t p = todo.back();
      todo.pop_back();
      piece.push_back(p);
      const int x = int(p % map_width), y = int(p / map_width);
      if (x == 0 || y == 0 || x == map_width - 1 || y == map_height - 1) border = true;
      const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= map_width || ny[k] >= map_height) continue;
        const size_t q = at(nx[k], ny[k]);
        if (seen[q] || (*road)[q]) continue;
        seen[q] = 1;
        todo.push_back(q);
      }
    }
    if (!border && piece.size() < size_t(island_max))
      for (size_t p : piece) (*road)[p] = 1;
  }
}

// Cars knocked off the line (random keys, pushes) drive back to it across
// the verge and the field, and a slowed car cuts the corners that the
// undisturbed driver takes wide. Off the road, a pixel that merely took the
// sector of the nearest part of the line could put a later sector in the
// way of such a detour than the one after the car's, and the car would
// lose its lap. So the maker drives knocked-about runs itself (with a fixed
// seed) and gives every detour the lap positions from where it left the
// road to where it came back, in step with the distance driven; detours
// that come back behind where they left, or far ahead, keep the plain rule.
struct detour_tick {
  size_t pixel;
  double q;
};

const int detour_runs = 30;

std::vector<detour_tick> detours(const char* name, SDL_Surface* grip, const start_point& start,
                                 const std::vector<uint8_t>& road,
                                 const std::vector<int32_t>& nearest_tick,
                                 const lap_positions& lp) {
  std::vector<detour_tick> found;
  const double length = lp.length;
  for (int run = 0; run < detour_runs; ++run) {
    std::mt19937 rng(uint32_t(1000 + run));
    static const int frequencies[] = {6, 12, 25, 50, 100};
    const int frequency = frequencies[run % 5];
    const bool pushes = run % 2 == 1;
    car c = car_at_start(start);
    driver_state d = driver_on(name, 0);
    std::vector<std::pair<float, float>> path;
    int push_left = 0, sx = 0, sy = 0, cycles = 0;
    for (int t = 0; t < 20000 && cycles < 3; ++t) {
      path.emplace_back(c.x, c.y);
      const int32_t before = d.next_checkpoint;
      int keys = driver_keys(&d, name, &c, grip);
      if (d.next_checkpoint == 0 && before != 0) ++cycles;
      if (rng() % frequency == 0) keys = int(rng() % 16);
      move_car(&c, keys, grip);
      if (pushes) {
        if (push_left == 0 && rng() % 300 == 0) {
          push_left = 1 + int(rng() % 8);
          sx = int(rng() % 11) - 5;
          sy = int(rng() % 11) - 5;
        }
        if (push_left > 0) {
          --push_left;
          if (c.x > 30 && c.x < map_width - 30 && c.y > 30 && c.y < map_height - 30) {
            c.x += float(sx);
            c.y += float(sy);
          }
        }
      }
    }
    // Off-road stretches between two on-road ticks.
    size_t t = 0;
    while (t < path.size()) {
      const size_t i = at(int(path[t].first), int(path[t].second));
      if (road[i]) {
        ++t;
        continue;
      }
      const size_t first = t;
      while (t < path.size() && !road[at(int(path[t].first), int(path[t].second))]) ++t;
      if (first == 0 || t == path.size()) continue;
      const double q0 =
          lp.q[nearest_tick[at(int(path[first - 1].first), int(path[first - 1].second))]];
      const double q1 = lp.q[nearest_tick[at(int(path[t].first), int(path[t].second))]];
      double ahead = std::fmod(q1 - q0 + 2 * length, length);
      if (ahead > length / 2) ahead -= length;
      if (ahead <= 0 || ahead > length / 5) continue;
      std::vector<double> s(t - first + 2, 0.0);
      for (size_t k = first; k <= t; ++k)
        s[k - first + 1] = s[k - first] + step_length(path[k - 1].first, path[k - 1].second,
                                                      path[k].first, path[k].second);
      const double total = s.back() > 0 ? s.back() : 1.0;
      for (size_t k = first; k < t; ++k)
        found.push_back(detour_tick{at(int(path[k].first), int(path[k].second)),
                                    std::fmod(q0 + ahead * s[k - first + 1] / total, length)});
    }
  }
  return found;
}

int sector_of(const double* b, double q) {
  if (q < b[1]) return 32;
  int k = 1;
  while (k < 31 && q >= b[k + 1]) ++k;
  return k;
}

}  // namespace

bool build_track(const track_recipe& recipe, track_build* out, std::string* error,
                 bool with_picture) {
  const char* name = recipe.name;
  const checkpoint_set* row = find_row(name);
  if (!row) {
    *error = "no row of the checkpoint table";
    return false;
  }
  const int n = checkpoint_count(*row);
  out->recipe = &recipe;
  out->ground = make_ground(recipe);
  surface_ptr ground = ground_surface(out->ground);
  if (!ground) {
    *error = "no surface";
    return false;
  }
  if (!pick_start(name, ground.get(), *row, &out->start, error)) return false;

  // The line: the undisturbed driver from the start, on the bare ground.
  car c = car_at_start(out->start);
  driver_state d = driver_on(name, 0);
  drive_limits lim;
  lim.cycles = laps_on_road + 1;
  drive_result base = drive(name, ground.get(), &c, &d, lim, &out->line);
  // A little more, so that the line also holds the finish of its last lap.
  drive_limits more;
  more.max_ticks = 600;
  const drive_result tail = drive(name, ground.get(), &c, &d, more, &out->line);
  base.max_stall = std::max(base.max_stall, tail.max_stall);
  if (base.max_stall > 100) {
    *error = "the driver stalls on the ground";
    return false;
  }
  lap_positions lp;
  if (!place_on_lap(out->line, out->start, n, &lp, error)) return false;
  const std::vector<uint8_t> meet = meeting_pixels(out->line, lp);
  double b[33];
  const bool laid = lay_sectors(out->line, lp, meet, b, error);
  if (!laid) {
    // A track maker still gets a map to look at, with even sectors.
    if (!std::getenv("TRACKMAKER_DEBUG")) return false;
    for (int k = 0; k <= 32; ++k) b[k] = lp.length * k / 32.0;
  }

  // The road: every pixel near a driven position, and the grip around it.
  const size_t cells = size_t(map_width) * map_height;
  std::vector<uint8_t> lowest(cells, 33);
  std::vector<int32_t> tick_at(cells, -1);  // the tick of the lowest sector at a pixel
  for (size_t t = 0; t < out->line.size(); ++t) {
    const size_t i = at(int(out->line[t].x), int(out->line[t].y));
    const uint8_t s = uint8_t(sector_of(b, lp.q[t]));
    if (s < lowest[i]) {
      lowest[i] = s;
      tick_at[i] = int32_t(t);
    }
  }
  std::vector<int32_t> nearest_tick;
  distance_transform(map_width, map_height, tick_at, &out->road_dist, &nearest_tick);
  out->road.assign(cells, 0);
  for (size_t i = 0; i < cells; ++i) out->road[i] = out->road_dist[i] <= road_half_width;
  fill_islands(&out->road);
  // Distance to the road's edge, positive on the road, for drawing.
  {
    std::vector<int32_t> inside(cells), outside(cells), unused;
    for (size_t i = 0; i < cells; ++i) {
      inside[i] = out->road[i] ? -1 : 0;
      outside[i] = out->road[i] ? 0 : -1;
    }
    std::vector<float> to_field, to_road;
    distance_transform(map_width, map_height, inside, &to_field, &unused);
    distance_transform(map_width, map_height, outside, &to_road, &unused);
    out->edge.resize(cells);
    for (size_t i = 0; i < cells; ++i) out->edge[i] = out->road[i] ? to_field[i] : -to_road[i];
  }
  std::vector<uint8_t> green(cells);
  for (size_t i = 0; i < cells; ++i) {
    green[i] = out->ground[i];
    if (out->edge[i] <= -verge_width)
      green[i] = std::min(green[i], field_green);
    else if (!out->road[i])
      green[i] = std::min(green[i], verge_green);
  }

  // Sector of every pixel. On the road, the nearest driven position's; off
  // it, the nearest of those and of the detours that knocked-about cars
  // drive back to the line; where parts of the lap meet, the lowest around.
  std::vector<int32_t> any_site(cells, -1);
  for (size_t i = 0; i < cells; ++i)
    if (lowest[i] <= 32) any_site[i] = lowest[i];
  {
    surface_ptr grip(new_map_surface(map_width, map_height));
    for (size_t i = 0; i < cells; ++i)
      put_rgb(grip.get(), int(i % map_width), int(i / map_width), 0, green[i], 0);
    for (const detour_tick& k :
         detours(name, grip.get(), out->start, out->road, nearest_tick, lp)) {
      if (any_site[k.pixel] < 0) any_site[k.pixel] = sector_of(b, k.q);
    }
  }
  std::vector<int32_t> nearest_any;
  std::vector<float> unused_dist;
  distance_transform(map_width, map_height, any_site, &unused_dist, &nearest_any);
  min_filter(map_width, map_height, &lowest, merge_radius);
  out->sector.assign(cells, 32);
  for (size_t i = 0; i < cells; ++i) {
    if (meet[i])
      out->sector[i] = lowest[i];
    else if (out->road[i])
      out->sector[i] = uint8_t(sector_of(b, lp.q[nearest_tick[i]]));
    else
      out->sector[i] = uint8_t(nearest_any[i]);
  }

  out->function_map = image(map_width, map_height, rgba{0, 0, 0, 255});
  for (size_t i = 0; i < cells; ++i) {
    const int s = out->sector[i];
    out->function_map.px[i] = rgba{uint8_t(s == 32 ? 0 : s * 8 + 4), green[i], 0, 255};
  }

  if (!laid) return false;

  // The reference lap, for the picture.
  for (size_t t = lp.ref_begin; t < lp.ref_end; ++t) {
    out->ref_x.push_back(out->line[t].x);
    out->ref_y.push_back(out->line[t].y);
  }

  // The finished map must give the same line, and count its laps cleanly.
  surface_ptr fun = image_surface(out->function_map);
  car f = car_at_start(out->start);
  driver_state fd = driver_on(name, 0);
  std::vector<tick_record> check;
  drive_limits counted;
  counted.laps = laps_on_road;
  counted.max_ticks = int(out->line.size());
  const drive_result r = drive(name, fun.get(), &f, &fd, counted, &check);
  for (size_t t = 0; t < check.size() && t < out->line.size(); ++t)
    if (check[t].x != out->line[t].x || check[t].y != out->line[t].y) {
      *error = "the finished map changes the driver's line";
      return false;
    }
  out->lap_ticks = r.lap_ticks;
  if (r.bad_events) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "lap event other than a completed lap at tick %d",
                  r.first_bad_tick);
    *error = buf;
    return false;
  }
  if (r.laps < laps_on_road) {
    *error = "fewer laps than rounds of the checkpoints";
    return false;
  }
  out->lap_ticks = r.lap_ticks;
  out->five_laps = r.lap_ticks[4];
  out->finish_tick = r.lap_ticks[1];
  out->max_stall = r.max_stall;
  out->blocked = r.blocked;
  for (int k = 0; k < 32; ++k) {
    out->boundary_ticks[k] = -1;
    for (size_t t = lp.ref_begin; t < lp.ref_end; ++t)
      if (sector_of(b, lp.q[t]) == (k == 0 ? 32 : k)) {
        out->boundary_ticks[k] = int(t);
        break;
      }
  }

  if (with_picture) out->picture = draw_picture(*out);
  return true;
}

std::string list_entry(const track_build& t) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%d\n%d\n%d\n%d\n", t.start.x, t.start.y, t.start.angle,
                t.five_laps);
  std::string s;
  s += t.recipe->name;
  s += "\n";
  s += t.recipe->info1;
  s += "\n";
  s += t.recipe->info2;
  s += "\n";
  s += t.recipe->info3;
  s += "\n";
  s += numbers;
  s += t.recipe->info_text;
  s += "\n\n";
  return s;
}
