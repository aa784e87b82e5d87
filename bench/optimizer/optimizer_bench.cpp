// Cost of the optimizer's timed runs beside the bare driver-and-physics
// ticks they are made of, on a ring circuit of 32 sectors that the seeded
// checkpoint list laps five times in about 3800 ticks. A run should cost
// no more than the bare ticks (ratio about 1.0): it adds only its lap and
// stall bookkeeping, no I/O and no allocation.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/fastest_reporter.h"
#include "core/angle.h"
#include "core/sdl.h"
#include "optimizer/optimizer.h"

namespace {

constexpr int map_size = 700;
constexpr double inner_radius = 200, outer_radius = 300;

// Full grip between the two radii, walls elsewhere; 32 wedges counted
// counter-clockwise on the screen from the top, the top one the line zone.
SDL_Surface* make_ring() {
  SDL_Surface* s =
      SDL_CreateRGBSurface(SDL_SWSURFACE, map_size, map_size, 32, 0xff, 0xff00, 0xff0000, 0);
  const double c = map_size / 2.0;
  for (int y = 0; y < map_size; ++y) {
    for (int x = 0; x < map_size; ++x) {
      const double dx = x + 0.5 - c, dy = y + 0.5 - c;
      const double r = std::sqrt(dx * dx + dy * dy);
      if (r < inner_radius || r > outer_radius) {
        putpixel(s, x, y, SDL_MapRGB(s->format, 0, 0, 0));
        continue;
      }
      const double degrees = std::atan2(-dy, dx) * 180 / pi - 90;
      const int k =
          static_cast<int>(std::fmod(degrees + 360 + 360.0 / 64, 360.0) / (360.0 / 32)) % 32;
      putpixel(s, x, y, SDL_MapRGB(s->format, static_cast<Uint8>(k == 0 ? 3 : k * 8), 255, 0));
    }
  }
  return s;
}

struct ring_setup {
  SDL_Surface* fun = make_ring();
  track t{};
  coord seeded[list_capacity];
  ring_setup() {
    t.start_x = map_size / 2;
    t.start_y = static_cast<int>(map_size / 2 - (inner_radius + outer_radius) / 2);
    t.start_angle = 0;
    std::snprintf(dummy, sizeof dummy, "ring");
    seed_checkpoints(fun, seeded, list_capacity);
    prune_checkpoints(seeded);
    load_row();
  }
  void load_row() const {
    for (int i = 0; i < list_capacity; ++i) dummy_list[i] = seeded[i];
    db[0].tolerance = 0.5f;
  }
  search_state state() const {
    search_state s;
    s.track_name = "ring";
    s.trk = &t;
    s.fun = fun;
    s.row = &db[0];
    s.n = count_checkpoints(db[0].list);
    return s;
  }
};

const ring_setup& ring() {
  static const ring_setup r;
  return r;
}

void BM_run(benchmark::State& state) {
  const ring_setup& r = ring();
  r.load_row();
  search_state s = r.state();
  int64_t ticks = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_once(&s));
    ticks += s.tick + 1;
  }
  if (s.laps != laps_per_run) state.SkipWithError("the ring is not lapped five times");
  state.counters["ticks_per_run"] = static_cast<double>(s.tick + 1);
  state.SetItemsProcessed(ticks);
}
BENCHMARK(BM_run)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// The same ticks with nothing but the driver and the step.
void BM_bare_ticks(benchmark::State& state) {
  const ring_setup& r = ring();
  r.load_row();
  search_state probe = r.state();
  run_once(&probe);
  const int32_t ticks = probe.tick + 1;
  driver_state driver;
  int64_t done = 0;
  for (auto _ : state) {
    car c{};
    c.x = c.old_x = static_cast<float>(r.t.start_x);
    c.y = c.old_y = static_cast<float>(r.t.start_y);
    c.angle = start_angle_radians(r.t.start_angle);
    c.w = c.h = car_size;
    driver.next_checkpoint = 0;
    for (int32_t i = 0; i < ticks; ++i) {
      move_car(&c, driver_keys(&driver, "ring", &c, r.fun), r.fun);
    }
    benchmark::DoNotOptimize(c);
    done += ticks;
  }
  state.SetItemsProcessed(done);
}
BENCHMARK(BM_bare_ticks)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// One pass of 1000 trials at precision 50 from the seeded row, with the C
// library's draws on a fixed seed: what a developer waits for per pass.
void BM_pass_at_50(benchmark::State& state) {
  const ring_setup& r = ring();
  FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    r.load_row();
    std::srand(1);
    search_state s = r.state();
    s.out = sink;
    run_pass(&s);
    benchmark::DoNotOptimize(s.best_time);
  }
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations() * trials_per_pass);
}
BENCHMARK(BM_pass_at_50)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// A pass of the pack's first track from its compiled-in row, one trial
// after the other (0) or speculative on the given number of threads, with
// the same draws: the runs per second a developer gets.
struct first_track {
  SDL_Surface* fun = IMG_Load(RALLOX_SOURCE_DIR "/data/tracks/first_function.png");
  track t{};
  int32_t row = find_checkpoint_row("first");
  coord list[list_capacity];
  float tolerance = 0;
  first_track() {
    t.start_x = 440;
    t.start_y = 242;
    t.start_angle = 179;
    if (row > 0) {
      for (int i = 0; i < list_capacity; ++i) list[i] = coord{-1, -1};
      for (int i = 0; db[row].list[i].x != -1; ++i) list[i] = db[row].list[i];
      tolerance = db[row].tolerance;
    }
  }
  void load_row() const {
    std::snprintf(dummy, sizeof dummy, "first0");
    for (int i = 0; i < list_capacity; ++i) dummy_list[i] = list[i];
    db[0].tolerance = tolerance;
  }
};

const first_track& first() {
  static const first_track f;
  return f;
}

void BM_first_pass(benchmark::State& state) {
  const first_track& f = first();
  if (!f.fun || f.row <= 0) {
    state.SkipWithError("no data/tracks/first_function.png or no row for first");
    return;
  }
  FILE* sink = std::fopen("/dev/null", "w");
  // 0: the plain search; otherwise speculative on that many threads.
  const int32_t threads = static_cast<int32_t>(state.range(0));
  search_state s;
  s.track_name = "first0";
  s.trk = &f.t;
  s.fun = f.fun;
  s.row = &db[0];
  s.out = sink;
  s.threads = threads == 0 ? 1 : threads;
  s.speculate_on_one_thread = threads == 1;
  int64_t trials = 0;
  for (auto _ : state) {
    f.load_row();
    std::srand(1);
    s.best_time = failed_time;
    s.precision = 50;
    s.record = 0;
    run_pass(&s);
    trials += trials_per_pass;
  }
  benchmark::DoNotOptimize(s.best_time);
  if (threads > 0) {
    state.counters["runs_per_trial"] =
        static_cast<double>(speculative_runs(&s)) / static_cast<double>(trials);
  }
  release_workers(&s);
  std::fclose(sink);
  state.SetItemsProcessed(trials);
}
BENCHMARK(BM_first_pass)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fastest_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double run = reporter.ns_per_item("BM_run");
  const double bare = reporter.ns_per_item("BM_bare_ticks");
  const double trial = reporter.ns_per_item("BM_pass_at_50");
  if (run > 0 && bare > 0) {
    std::printf(
        "run: %.1f ns per tick (%.2f M ticks/s), bare driver + step %.1f ns: ratio %.2fx (goal <= "
        "1.05x)\n",
        run, 1e3 / run, bare, run / bare);
  }
  // Runs per second of the first track's pass, plain and speculative on 1,
  // 2 and 4 threads.
  double per_run[5] = {};
  for (int threads : {0, 1, 2, 4}) {
    per_run[threads] = reporter.ns_per_item(("BM_first_pass/" + std::to_string(threads)).c_str());
  }
  if (per_run[0] > 0 && per_run[1] > 0 && per_run[2] > 0 && per_run[4] > 0) {
    std::printf(
        "first, pass at 50 px: plain %.0f runs/s; speculative on 1 thread %.0f (%.2fx, goal >= 1x)",
        1e9 / per_run[0], 1e9 / per_run[1], per_run[0] / per_run[1]);
    std::printf(", on 2 threads %.0f (%.2fx), on 4 threads %.0f (%.2fx, goal >= 3x)\n",
                1e9 / per_run[2], per_run[0] / per_run[2], 1e9 / per_run[4],
                per_run[0] / per_run[4]);
  }
  if (trial > 0) {
    std::printf("pass at precision 50: %.3f ms per trial, %.1f s per pass of %d trials\n",
                trial / 1e6, trial * trials_per_pass / 1e9, trials_per_pass);
  }
  return 0;
}
