// The sector stage of a track build: where parts of the lap meet, the
// sector boundaries on the lap, and the sector of every pixel.
#include <algorithm>
#include <cmath>
#include <random>

#include "tools/trackmaker/field.h"
#include "tools/trackmaker/stages.h"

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
                 const std::vector<uint8_t>& meet, double* b, std::string* error, FILE* debug) {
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
  if (debug) {
    for (size_t i = 0; i < laps.size() && i < 3; ++i) {
      for (size_t k = 0; k < laps[i].size(); k += 8)
        std::fputc(laps[i][k].clear ? '.' : '#', debug);
      std::fputc('\n', debug);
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
      if (debug) {
        std::fprintf(debug, "sector %d from %.0f: earliest end %.0f, latest %.0f, lap %.0f\n",
                     k - 1, b[k - 1], lo, hi, length);
        for (size_t i = 0; i <= full; ++i)
          std::fprintf(debug, "  lap %zu: %.0f..%.0f earliest %.0f latest %.0f\n", i,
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

int sector_of(const double* b, double q) {
  if (q < b[1]) return 32;
  int k = 1;
  while (k < 31 && q >= b[k + 1]) ++k;
  return k;
}

namespace {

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

std::vector<detour_tick> detours(const char* name, SDL_Surface* grip, const start_point& start,
                                 const std::vector<uint8_t>& road,
                                 const std::vector<int32_t>& nearest_tick,
                                 const lap_positions& lp) {
  std::vector<detour_tick> found;
  const double length = lp.length;
  for (int run = 0; run < detour_runs; ++run) {
    std::mt19937 rng(detour_seed + uint32_t(run));
    const int frequency = detour_frequencies[run % 5];
    const bool pushes = run % 2 == 1;
    car c = car_at_start(start);
    driver_state d = driver_on(name, 0);
    std::vector<std::pair<float, float>> path;
    int push_left = 0, sx = 0, sy = 0, cycles = 0;
    for (int t = 0; t < detour_tick_limit && cycles < detour_rounds; ++t) {
      path.emplace_back(c.x, c.y);
      const int32_t before = d.next_checkpoint;
      int keys = driver_keys(&d, name, &c, grip);
      if (d.next_checkpoint == 0 && before != 0) ++cycles;
      if (rng() % frequency == 0) keys = int(rng() % 16);
      move_car(&c, keys, grip);
      if (pushes) {
        if (push_left == 0 && rng() % push_chance == 0) {
          push_left = 1 + int(rng() % push_longest);
          sx = int(rng() % (2 * push_step + 1)) - push_step;
          sy = int(rng() % (2 * push_step + 1)) - push_step;
        }
        if (push_left > 0) {
          --push_left;
          if (c.x > car_size && c.x < map_width - car_size && c.y > car_size &&
              c.y < map_height - car_size) {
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
      if (ahead <= 0 || ahead > length / detour_reach) continue;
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

}  // namespace

void paint_sectors(const char* name, track_build* out, const lap_positions& lp, const double* b,
                   const std::vector<uint8_t>& meet, road_layout* road) {
  // Sector of every pixel. On the road, the nearest driven position's; off
  // it, the nearest of those and of the detours that knocked-about cars
  // drive back to the line; where parts of the lap meet, the lowest around.
  const size_t cells = size_t(map_width) * map_height;
  std::vector<uint8_t>& lowest = road->lowest;
  const std::vector<int32_t>& nearest_tick = road->nearest_tick;
  std::vector<int32_t> any_site(cells, -1);
  for (size_t i = 0; i < cells; ++i)
    if (lowest[i] <= 32) any_site[i] = lowest[i];
  {
    surface_ptr grip(new_map_surface(map_width, map_height));
    for (size_t i = 0; i < cells; ++i)
      put_rgb(grip.get(), int(i % map_width), int(i / map_width), 0, road->green[i], 0);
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
}
