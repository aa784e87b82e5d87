// Cost of one car step beside the cost of the bare double cos + sin that
// every step needs, over the same headings. The step should cost no more
// than 1.5 times the bare pair.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/fastest_reporter.h"
#include "core/car.h"
#include "core/sdl.h"

namespace {

constexpr int map_w = 1024, map_h = 768;
constexpr int run_length = 4096;  // steps before the car starts over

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
      if (i % 6 == 0) keys = static_cast<int>(seed & 7) | ((seed >> 3) % 4 ? KEY_ACCEL : 0);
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
  const double step = reporter.real_time("BM_move_car");
  const double tick = reporter.real_time("BM_move_car_32_cars") / 32;
  const double pair = reporter.real_time("BM_cos_sin");
  const double chained = reporter.real_time("BM_cos_sin_chained");
  if (step > 0 && pair > 0) {
    std::printf(
        "one car:  move_car %.2f ns per step, cos + sin %.2f ns: ratio %.2fx (goal <= 1.50x)\n",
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
