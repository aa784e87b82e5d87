// Time of one frame of the display client at 1024 x 768 under SDL's dummy
// video driver (drawing only; showing it is the display's business): the
// track picture, 32 cars with their lamps and the head-up line, beside the
// 7 ms tick that the frame must never hold up, measured in the same run.
//
//   client_bench                 all four, run from data/ or anywhere in the tree
//   BM_frame                     the whole race frame
//   BM_large_track_frame         a 1600 x 1200 track: the camera, the other
//                                cars drawn between "positions", the small map
//   BM_track_picture             the track picture alone, the frame's floor
//   BM_ranking_frame             the race frame with the ranking over it
//   BM_sleep_tick_baseline       SDL_Delay(7), the tick
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench/fastest_reporter.h"
#include "client/client.h"
#include "client/draw.h"

namespace {

SDL_Surface* screen = nullptr;
SDL_Surface* picture = nullptr;
SDL_Surface* large = nullptr;    // the first track's picture tiled to 1600 x 1200
SDL_Surface* minimap = nullptr;  // its small map
display_kit kit;

bool set_up() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (access("sprites/carA.png", R_OK) != 0 && chdir(RALLOX_SOURCE_DIR "/data") != 0) return false;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  screen = SDL_SetVideoMode(screen_width, screen_height, 32, SDL_SWSURFACE);
  if (screen == nullptr || !make_display_kit(&kit, stderr)) return false;
  SDL_Surface* loaded = IMG_Load("tracks/first.png");
  if (loaded == nullptr) return false;
  picture = SDL_DisplayFormat(loaded);
  SDL_FreeSurface(loaded);
  if (picture == nullptr) return false;
  large = SDL_CreateRGBSurface(SDL_SWSURFACE, 1600, 1200, 32, screen->format->Rmask,
                               screen->format->Gmask, screen->format->Bmask, 0);
  if (large == nullptr) return false;
  for (int y = 0; y < large->h; y += picture->h)
    for (int x = 0; x < large->w; x += picture->w) {
      SDL_Rect at{static_cast<Sint16>(x), static_cast<Sint16>(y), 0, 0};
      SDL_BlitSurface(picture, nullptr, large, &at);
    }
  minimap = make_minimap(large);
  return minimap != nullptr;
}

client_view race_view() {
  client_view v{};
  v.mode = view_race;
  v.picture = picture;
  v.title = "First";
  v.own = {440, 242, 3.12, 3, true, false};
  v.own_shown = true;
  for (int i = 0; i < max_other_cars; ++i)
    v.others[i] = {100 + (i % 8) * 110, 380 + (i / 8) * 80, i * 0.2, i % 16,
                   i % 3 == 0,          i % 5 == 0};
  v.other_count = max_other_cars;
  v.laps = 2;
  v.race_ms = 83450;
  v.last_lap_ms = 41230;
  v.best_lap_ms = 40870;
  v.position = 3;
  v.field_size = 32;
  v.help = true;
  return v;
}

void BM_frame(benchmark::State& state) {
  client_view v = race_view();
  for (auto _ : state) {
    draw_frame(screen, &kit, &v);
    v.race_ms += 7;
    for (car_view& c : v.others) c.angle += 0.01;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_frame)->UseRealTime()->Repetitions(3);

// 31 other cars followed between "positions" at network speed 10, the own
// car driving across the large track with the camera looking ahead of it.
void BM_large_track_frame(benchmark::State& state) {
  client_view v = race_view();
  v.picture = large;
  v.minimap = minimap;
  followed_car others[max_other_cars] = {};
  for (int i = 0; i < max_other_cars; ++i) {
    others[i].last = v.others[i];
    others[i].moving = true;
    others[i].speed_x = 0.4 + i * 0.01;
    others[i].speed_y = 0.2;
    others[i].offset_x = 3;
  }
  uint32_t now = 0;
  double x = 300, y = 300;
  for (auto _ : state) {
    now += 7;
    x = x > 1500 ? 100 : x + 3;
    y = y > 1100 ? 100 : y + 2;
    v.own.x = static_cast<int>(x);
    v.own.y = static_cast<int>(y);
    for (int i = 0; i < max_other_cars; ++i) {
      if (now % 70 == 0) others[i].heard_ms = now;  // the next "positions"
      v.others[i] = drawn_car(others[i], now, 70);
    }
    place_camera(x, y, 90, 60, large->w, large->h, &v.view_x, &v.view_y);
    draw_frame(screen, &kit, &v);
    v.race_ms += 7;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_large_track_frame)->UseRealTime()->Repetitions(3);

void BM_ranking_frame(benchmark::State& state) {
  client_view v = race_view();
  v.mode = view_ranking;
  for (int i = 0; i < max_ranking; ++i) {
    std::snprintf(v.ranking[i].name, sizeof v.ranking[i].name, "player %d", i);
    v.ranking[i].laps = 3 - i / 4;
    v.ranking[i].colour = i;
  }
  v.ranking_count = max_ranking;
  for (auto _ : state) draw_frame(screen, &kit, &v);
}
BENCHMARK(BM_ranking_frame)->UseRealTime()->Repetitions(3);

void BM_track_picture(benchmark::State& state) {
  for (auto _ : state) {
    SDL_BlitSurface(picture, nullptr, screen, nullptr);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_track_picture)->UseRealTime()->Repetitions(3);

void BM_sleep_tick_baseline(benchmark::State& state) {
  for (auto _ : state) SDL_Delay(7);
}
BENCHMARK(BM_sleep_tick_baseline)->UseRealTime()->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!set_up()) {
    std::fprintf(stderr, "client_bench: cannot set up the display or load data/: %s\n",
                 SDL_GetError());
    return 1;
  }
  fastest_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double tick = reporter.real_time("BM_sleep_tick_baseline");
  auto report = [&](const char* label, const char* name) {
    const double t = reporter.real_time(name);
    if (t <= 0) return;
    std::printf("%-40s %8.3f ms  %5.1f %% of the 7 ms tick", label, t / 1e6, t / 7e6 * 100);
    if (tick > 0)
      std::printf("  (%5.1f %% of the measured tick, %.3f ms)", t / tick * 100, tick / 1e6);
    std::printf("\n");
  };
  std::printf("\nOne frame at %d x %d (goal: under 2 ms):\n", screen_width, screen_height);
  report("track, 32 cars, head-up line", "BM_frame");
  report("large track: camera, smooth cars, map", "BM_large_track_frame");
  report("the same with the ranking over it", "BM_ranking_frame");
  report("track picture alone", "BM_track_picture");
  free_display_kit(&kit);
  SDL_FreeSurface(minimap);
  SDL_FreeSurface(large);
  SDL_FreeSurface(picture);
  SDL_Quit();
  return 0;
}
