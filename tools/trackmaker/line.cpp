// The line stage of a track build: the ground, the start point, the
// undisturbed driver's run from it, and its lap positions.
#include <algorithm>
#include <cmath>

#include "tools/trackmaker/stages.h"

// The surface passes to the caller, who frees it; null when it could not be made.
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
      // Distance to the nearest map edge, 0 on the outermost pixels. A graded band with band_width
      // 10 and band_green 155 gives 155 at d = 0 and 255 - 100 * 5 / 10 = 205 at d = 5. With a
      // width of 0 every pixel is skipped before the division.
      const int d = std::min(std::min(x, map_width - 1 - x), std::min(y, map_height - 1 - y));
      if (d >= r.band_width) continue;
      g[at(x, y)] = r.band_graded
                        ? uint8_t(255 - (255 - r.band_green) * (r.band_width - d) / r.band_width)
                        : r.band_green;
    }
  // Patches only ever lower the green: where they overlap each other or the band, the smallest
  // value stays, so their order does not matter.
  for (int i = 0; i < r.patch_count; ++i) {
    const grip_patch& p = r.patches[i];
    for (int y = std::max(0, p.y - p.radius); y <= std::min(map_height - 1, p.y + p.radius); ++y)
      for (int x = std::max(0, p.x - p.radius); x <= std::min(map_width - 1, p.x + p.radius); ++x)
        if ((x - p.x) * (x - p.x) + (y - p.y) * (y - p.y) <= p.radius * p.radius)
          g[at(x, y)] = std::min(g[at(x, y)], p.green);
  }
  return g;
}

float step_length(float x0, float y0, float x1, float y1) {
  return std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
}

namespace {

// Indices at which the driver's index has just wrapped to 0, i.e. where a
// cycle of the checkpoint list begins; entry 0 is the start of the log.
std::vector<size_t> cycle_starts(const std::vector<tick_record>& log) {
  std::vector<size_t> w{0};
  for (size_t i = 1; i < log.size(); ++i)
    if (log[i].next_checkpoint == 0 && log[i - 1].next_checkpoint != 0) w.push_back(i);
  return w;
}

int heading_degrees(double vx, double vy) {
  // A car at angle a moves along (-cos a, -sin a).
  int deg = int(std::lround(std::atan2(-vy, -vx) * 180.0 / pi));
  // The remainder keeps the sign of deg, hence the added 360: a move towards larger y, (0, 1),
  // gives -90 and so 270.
  return ((deg % 360) + 360) % 360;
}

struct start_score {
  double cost = no_start;
  start_point start;
};

// Gives each tick of the line its distance past the finish, measured along one reference round, so
// that positions from different laps can be compared.
bool place_on_lap(const std::vector<tick_record>& line, const start_point& start, int n,
                  lap_positions* out, std::string* error) {
  const std::vector<size_t> w = cycle_starts(line);
  if (w.size() < line_rounds_needed) {
    *error = "too few rounds in the line";
    return false;
  }
  // The reference: the round of the checkpoints of median length, among
  // those after the first.
  std::vector<std::pair<size_t, size_t>> rounds;
  // Only rounds between two recorded wraps count, which leaves out the one from standstill and the
  // unfinished tail. With an even number of them the longer of the middle two is taken.
  for (size_t k = 1; k + 1 < w.size(); ++k) rounds.emplace_back(w[k + 1] - w[k], k);
  std::sort(rounds.begin(), rounds.end());
  const size_t k = rounds[rounds.size() / 2].second;
  const size_t b = w[k], e = w[k + 1];
  // One entry more than the round has ticks, so that length includes the step that closes the lap.
  std::vector<double> arc(e - b + 1, 0.0);
  for (size_t i = b + 1; i <= e; ++i)
    arc[i - b] = arc[i - 1 - b] + step_length(line[i - 1].x, line[i - 1].y, line[i].x, line[i].y);
  const double length = arc[e - b];
  std::vector<size_t> seg_begin(n + 1, 0), seg_end(n + 1, 0);
  // Running backwards leaves the first tick that aims at each checkpoint, and the forward loop
  // leaves the tick after the last one. An index that is never aimed at keeps 0 in both and is
  // caught by the test below.
  for (size_t i = e; i-- > b;) seg_begin[line[i].next_checkpoint] = i;
  for (size_t i = b; i < e; ++i) seg_end[line[i].next_checkpoint] = i + 1;
  for (int j = 0; j < n; ++j)
    if (seg_end[j] <= seg_begin[j] || line[seg_begin[j]].next_checkpoint != j) {
      *error = "a checkpoint is skipped in the reference lap";
      return false;
    }

  // Searches only reference ticks with the same target checkpoint, so where the lap crosses itself
  // or runs close beside itself, a position is not matched to the wrong branch.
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
  // Segment 0 is the right one to search because pick_start takes its candidates from the stretch
  // aiming at checkpoint 0.
  const double finish = nearest_ref(0, float(start.x), float(start.y)) - finish_behind_start;
  out->q.resize(line.size());
  for (size_t t = 0; t < line.size(); ++t) {
    const double a = nearest_ref(line[t].next_checkpoint, line[t].x, line[t].y);
    // The two added lengths keep the value positive, as fmod would pass a negative sign on. With
    // length 1000 and finish 50, a = 60 gives 10 and a = 20 gives 1970, then 970.
    out->q[t] = std::fmod(a - finish + 2 * length, length);
  }
  out->length = length;
  out->ref_begin = b;
  out->ref_end = e;
  return true;
}

}  // namespace

bool pick_start(const char* name, SDL_Surface* ground, const checkpoint_set& row,
                start_point* start, std::string* error) {
  const int n = count_checkpoints(row.list);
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
  lim.cycles = start_search_rounds;
  lim.max_ticks = drive_tick_limit;
  drive(name, ground, &c, &d, lim, &log);
  const std::vector<size_t> w = cycle_starts(log);
  if (w.size() < size_t(start_search_rounds)) {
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
    for (size_t i = b; i + 1 < e && log[i].next_checkpoint == 0; i += start_candidate_step) {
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
        if (da > start_neighbour_lap &&
            step_length(log[j].x, log[j].y, float(s.x), float(s.y)) < start_neighbour_radius)
          cost += start_neighbour_cost;
      }
      car t = car_at_start(s);
      driver_state dd = driver_on(name, 0);
      drive_limits l;
      l.cycles = start_trial_rounds;
      l.max_ticks = drive_tick_limit;
      const drive_result r = drive(name, ground, &t, &dd, l, nullptr);
      if (r.cycles < start_trial_rounds) continue;
      if (r.blocked) cost += failed_start_cost;
      if (r.max_stall > start_stall_limit) cost += failed_start_cost;
      int lo = 1 << 30, hi = 0;
      for (int k = 1; k < start_trial_rounds; ++k) {
        const int len = r.cycle_ticks[k] - r.cycle_ticks[k - 1];
        lo = std::min(lo, len);
        hi = std::max(hi, len);
      }
      cost += r.cycle_ticks[start_timed_round] + spread_weight * (hi - lo);
      if (cost < best.cost) {
        best.cost = cost;
        best.start = s;
      }
    }
    if (best.cost < no_start) break;
  }
  if (best.cost >= no_start) {
    *error = "no start point on the stretch before checkpoint 0";
    return false;
  }
  *start = best.start;
  return true;
}

bool lay_line(const char* name, SDL_Surface* ground, const checkpoint_set& row, track_build* out,
              lap_positions* lp, std::string* error) {
  if (!pick_start(name, ground, row, &out->start, error)) return false;

  // The line: the undisturbed driver from the start, on the bare ground.
  car c = car_at_start(out->start);
  driver_state d = driver_on(name, 0);
  drive_limits lim;
  lim.cycles = laps_on_road + 1;
  drive_result base = drive(name, ground, &c, &d, lim, &out->line);
  // A little more, so that the line also holds the finish of its last lap.
  drive_limits more;
  more.max_ticks = line_tail_ticks;
  const drive_result tail = drive(name, ground, &c, &d, more, &out->line);
  base.max_stall = std::max(base.max_stall, tail.max_stall);
  if (base.max_stall > line_stall_limit) {
    *error = "the driver stalls on the ground";
    return false;
  }
  return place_on_lap(out->line, out->start, count_checkpoints(row.list), lp, error);
}
