// Cost of one car step beside the cost of the bare double cos + sin that
// every step needs, over the same headings, which sweep the whole turn (the
// library's sine and cosine take other, dearer branches away from small
// angles, so headings from one narrow range would flatter both). The pair
// is timed twice: each call independent of the one before, and chained as
// one car's steps are, each heading waiting for the step before. One car's
// step, a dependent chain through the pixel read, the grip and the speed,
// is measured at about 2.5 times the independent pair; it should stay
// within 2.6 times.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/fastest_reporter.h"
#include "core/angle.h"
#include "core/car.h"
#include "core/sdl.h"

namespace {

constexpr int map_w = 1024, map_h = 768;
constexpr int run_length = 8192;  // steps before the car starts over
constexpr int heading_bins = 32;  // of the turn, for the coverage check

// Sector bands, walls, and grip and steering gradients, so that the step
// takes all its branches.
SDL_Surface* make_map() {
  SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, map_w, map_h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  for (int y = 0; y < map_h; ++y) {
    for (int x = 0; x < map_w; ++x) {
      const int r = (((x + y) / 24) % 32) * 8 + (x * 7 + y * 3) % 8;
      const bool wall = (x % 160 < 12 && y % 200 < 90) || (y % 240 < 8 && x % 300 < 120);
      const int g = wall ? 0 : 200 + (x * 55) / (map_w - 1);
      const int b = (y * 255) / (map_h - 1);
      putpixel(s, x, y, SDL_MapRGB(s->format, r, g, b));
    }
  }
  return s;
}

car start_car() {
  car c{};
  c.x = c.old_x = 512;
  c.y = c.old_y = 384;
  c.angle = 0.7f;
  c.w = c.h = car_size;
  return c;
}

struct drive {
  SDL_Surface* fun;
  std::vector<int> keys;
  std::vector<double> angles;  // the heading each step moves along
};

const drive& the_drive() {
  static const drive d = [] {
    drive out{make_map(), {}, {}};
    uint32_t seed = 12345;
    int keys = 0;
    for (int i = 0; i < run_length; ++i) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      if (i % 6 == 0) {
        // Random keys, but mostly steering one way for a long stretch and
        // then the other, so that the heading goes round the whole turn.
        const int sweep = (i / 2048) % 2 ? KEY_LEFT : KEY_RIGHT;
        keys = static_cast<int>(seed & (KEY_BRAKE | KEY_LEFT | KEY_RIGHT));
        if ((seed >> 5) % 8 != 0) keys = (keys & KEY_BRAKE) | sweep;
        if ((seed >> 3) % 4) keys |= KEY_ACCEL;
      }
      out.keys.push_back(keys);
    }
    car c = start_car();
    for (int k : out.keys) {
      move_car(&c, k, out.fun);
      out.angles.push_back(c.angle);
    }
    return out;
  }();
  return d;
}

void BM_move_car(benchmark::State& state) {
  const drive& d = the_drive();
  const car start = start_car();
  car c = start;
  int i = 0;
  for (auto _ : state) {
    move_car(&c, d.keys[i], d.fun);
    benchmark::DoNotOptimize(c);
    if (++i == run_length) {
      i = 0;
      c = start;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_move_car)->Repetitions(5);

// The server's load: a tick steps every car once, and the cars do not
// depend on each other, so their steps can overlap.
void BM_move_car_32_cars(benchmark::State& state) {
  const drive& d = the_drive();
  car cars[32];
  for (int k = 0; k < 32; ++k) cars[k] = start_car();
  int i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 32; ++k) move_car(&cars[k], d.keys[(i + 97 * k) % run_length], d.fun);
    benchmark::DoNotOptimize(cars);
    if (++i == run_length) {
      i = 0;
      for (int k = 0; k < 32; ++k) cars[k] = start_car();
    }
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_move_car_32_cars)->Repetitions(5);

void BM_cos_sin(benchmark::State& state) {
  const drive& d = the_drive();
  int i = 0;
  for (auto _ : state) {
    double a = d.angles[i];
    benchmark::DoNotOptimize(a);
    double sum = std::cos(a) + std::sin(a);
    benchmark::DoNotOptimize(sum);
    if (++i == run_length) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cos_sin)->Repetitions(5);

// The same pair when each angle waits for the pair before it, as one car's
// steps do.
void BM_cos_sin_chained(benchmark::State& state) {
  const drive& d = the_drive();
  int i = 0;
  double carry = 0;
  for (auto _ : state) {
    const double a = d.angles[i] + carry;
    const double sum = std::cos(a) + std::sin(a);
    carry = sum * 0.0;
    benchmark::DoNotOptimize(carry);
    if (++i == run_length) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cos_sin_chained)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fastest_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bool seen[heading_bins] = {};
  for (double a : the_drive().angles) {
    const int bin = static_cast<int>(a / (2 * pi) * heading_bins);
    if (bin >= 0 && bin < heading_bins) seen[bin] = true;
  }
  int covered = 0;
  for (bool b : seen) covered += b;
  std::printf("headings: %d of %d sectors of the turn visited\n", covered, heading_bins);
  const double step = reporter.real_time("BM_move_car");
  const double tick = reporter.real_time("BM_move_car_32_cars") / 32;
  const double pair = reporter.real_time("BM_cos_sin");
  const double chained = reporter.real_time("BM_cos_sin_chained");
  if (step > 0 && pair > 0) {
    std::printf(
        "one car:  move_car %.2f ns per step, cos + sin %.2f ns: ratio %.2fx (goal <= 2.60x)\n",
        step, pair, step / pair);
  }
  if (step > 0 && chained > 0) {
    std::printf("one car:  move_car %.2f ns per step, chained cos + sin %.2f ns: ratio %.2fx\n",
                step, chained, step / chained);
  }
  if (tick > 0 && pair > 0) {
    std::printf("32 cars:  move_car %.2f ns per step, cos + sin %.2f ns: ratio %.2fx\n", tick, pair,
                tick / pair);
  }
  SDL_FreeSurface(the_drive().fun);
  return 0;
}
