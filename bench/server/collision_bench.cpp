// One collision pass for 32 cars, on the row bit-sets and pixel by pixel,
// side by side on the same cars, with the masks of the track pack's car
// image on its first track:
//
//   stacked   all 32 cars on the start point, as at every race start: 496
//             overlapping pairs
//   spread    the same cars after 1500 ticks of racing with their drivers
//             and the pass: a field strung out along the track, a few pairs
//             in contact
//
// Each repetition puts the cars back as they were (a copy of the client
// table, the same in both passes) and runs the whole pass: clear,
// accumulate, and apply with the "collision" messages built in the buffer.
// The summary gives the time of one pass and the ratio of the two.

#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bench/fastest_reporter.h"
#include "driver/checkpoint_driver.h"
#include "server/server.h"

namespace {

bool send_nowhere(void*, const uint8_t*, size_t, const IPaddress&) { return true; }

struct field {
  server_state s;
  client stacked[max_clients];
  client spread[max_clients];
  bool ok = false;

  field() {
    init_server_state(&s);
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(RALLOX_SOURCE_DIR "/data") != 0) return;
    track* ring = nullptr;
    const bool loaded = rallox_get_tracks(&ring) != 0;
    if (loaded) {
      s.tracklist = ring;  // the head: the track a server races first
      s.fun = IMG_Load(ring->function_path);
      rallox_generate_cars(&s);
    }
    if (chdir(cwd) != 0 || !loaded || !s.fun || !car_masks_ready(&s)) return;
    s.packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
    s.io = datagram_io{nullptr, send_nowhere, nullptr, nullptr};
    s.col = 1;
    for (int i = 0; i < max_clients; ++i) {
      client& c = s.clients[i];
      c.active = 1;
      c.raced = 1;  // players under way: their cars take part in the pass
      set_start_values(&c.car, s.tracklist);
      c.car.old_x = c.car.x;
      c.car.old_y = c.car.y;
      c.car.color = i % 16;
    }
    std::memcpy(stacked, s.clients, sizeof stacked);

    driver_state drivers[max_clients];
    for (int tick = 0; tick < 1500; ++tick) {
      for (int i = 0; i < max_clients; ++i) {
        car& c = s.clients[i].car;
        move_car(&c, driver_keys(&drivers[i], s.tracklist->name, &c, s.fun), s.fun);
      }
      collision_pass(&s);
      ++s.tick;
    }
    std::memcpy(spread, s.clients, sizeof spread);
    ok = s.packet != nullptr;
  }
};

field& the_field() {
  static field f;
  return f;
}

void pass_by_pixel(server_state* s) {
  clear_pushes(s);
  accumulate_pushes_by_pixel(s);
  apply_pushes(s);
}

template <void (*pass)(server_state*)>
void run_pass(benchmark::State& state, const client (&cars)[max_clients]) {
  field& f = the_field();
  if (!f.ok) {
    state.SkipWithError("no track pack in data/");
    return;
  }
  for (auto _ : state) {
    std::memcpy(f.s.clients, cars, sizeof f.s.clients);
    pass(&f.s);
    benchmark::DoNotOptimize(f.s.clients);
  }
}

void BM_stacked(benchmark::State& state) { run_pass<collision_pass>(state, the_field().stacked); }
void BM_stacked_by_pixel(benchmark::State& state) {
  run_pass<pass_by_pixel>(state, the_field().stacked);
}
void BM_spread(benchmark::State& state) { run_pass<collision_pass>(state, the_field().spread); }
void BM_spread_by_pixel(benchmark::State& state) {
  run_pass<pass_by_pixel>(state, the_field().spread);
}
BENCHMARK(BM_stacked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stacked_by_pixel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spread_by_pixel)->Unit(benchmark::kMicrosecond);

// Pairs within 30 pixels, and the slots a pass moves.
void describe(const char* label, const client (&cars)[max_clients]) {
  field& f = the_field();
  int close = 0, moved = 0;
  for (int i = 0; i < max_clients; ++i)
    for (int j = i + 1; j < max_clients; ++j) {
      const float dx = cars[i].car.x - cars[j].car.x, dy = cars[i].car.y - cars[j].car.y;
      close += dx > -30 && dx < 30 && dy > -30 && dy < 30;
    }
  std::memcpy(f.s.clients, cars, sizeof f.s.clients);
  collision_pass(&f.s);
  for (int i = 0; i < max_clients; ++i) {
    moved += f.s.clients[i].car.x != cars[i].car.x || f.s.clients[i].car.y != cars[i].car.y;
  }
  std::printf("%-8s %3d pairs within 30 pixels, %2d cars moved by one pass\n", label, close, moved);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fastest_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!the_field().ok) return 1;
  std::printf("\nOne collision pass of 32 cars on \"%s\":\n", the_field().s.tracklist->name);
  describe("stacked", the_field().stacked);
  describe("spread", the_field().spread);
  const struct {
    const char* label;
    const char* fast;
    const char* pixel;
    const char* goal;
  } rows[] = {{"stacked", "BM_stacked", "BM_stacked_by_pixel", ">= 10x, and under 50 us"},
              {"spread", "BM_spread", "BM_spread_by_pixel", ">= 10x"}};
  for (const auto& r : rows) {
    const double fast = reporter.real_time(r.fast), pixel = reporter.real_time(r.pixel);
    if (fast <= 0 || pixel <= 0) continue;
    std::printf("%-8s bit-sets %8.2f us, pixel by pixel %8.2f us: %6.1fx faster (goal %s)\n",
                r.label, fast, pixel, pixel / fast, r.goal);
  }
  return 0;
}
