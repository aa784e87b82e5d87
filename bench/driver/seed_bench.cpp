// What seeding a checkpoint row costs a bot that meets a track with none,
// beside what it does at every race start anyway (loading the function
// map) and beside the countdown it has to be ready within: each track of
// the pack, and a ring on a map of the largest size a server takes
// (4096 x 4096). Run from anywhere: it reads the pack in data/.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/fastest_reporter.h"
#include "core/angle.h"
#include "core/tracklist.h"
#include "driver/checkpoint_rows.h"
#include "viewer/image.h"

namespace {

constexpr int large_side = 4096;
// The server's pause before a race's first tick, which the bots count down.
constexpr double countdown_ms = 5500;

struct map_file {
  std::string name, path;
  std::vector<char> bytes;  // the PNG file
  SDL_Surface* fun = nullptr;
};

std::vector<char> read_bytes(const std::string& path) {
  std::vector<char> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buf[65536];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;)
    bytes.insert(bytes.end(), buf, buf + got);
  std::fclose(f);
  return bytes;
}

// Full grip between two circles, grass elsewhere; 32 wedges counted
// counter-clockwise on the screen from the top one, the line zone.
image large_ring() {
  image img(large_side, large_side, rgba{0, 60, 0, 255});
  const double c = large_side / 2.0, inner = large_side * 0.3, outer = large_side * 0.45;
  for (int y = 0; y < large_side; ++y)
    for (int x = 0; x < large_side; ++x) {
      const double dx = x + 0.5 - c, dy = y + 0.5 - c;
      const double r = std::sqrt(dx * dx + dy * dy);
      if (r < inner || r > outer) continue;
      const double degrees = std::atan2(-dy, dx) * 180 / pi - 90;
      const int k =
          static_cast<int>(std::fmod(degrees + 360 + 360.0 / 64, 360.0) / (360.0 / 32)) % 32;
      img.at(x, y) = rgba{static_cast<uint8_t>(k == 0 ? 3 : k * 8), 255, 0, 255};
    }
  return img;
}

std::vector<map_file>& maps() {
  static std::vector<map_file> all;
  return all;
}

bool load_maps() {
  const std::string data = std::string(RALLOX_SOURCE_DIR) + "/data";
  if (chdir(data.c_str()) != 0) return false;
  track* head = nullptr;
  if (!rallox_get_tracks(&head)) return false;
  const track* t = head->next;
  do {
    maps().push_back({t->name, data + "/" + t->function_path, {}, nullptr});
    t = t->next;
  } while (t != head->next);
  char path[] = "/tmp/rallox-seed-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  if (!write_png(path, large_ring(), false)) return false;
  maps().push_back({"4096x4096", path, {}, nullptr});
  for (map_file& m : maps()) {
    m.bytes = read_bytes(m.path);
    m.fun = IMG_Load(m.path.c_str());
    if (!m.fun || m.bytes.empty()) break;
  }
  unlink(path);
  return !maps().back().bytes.empty() && maps().back().fun;
}

void BM_seed(benchmark::State& state) {
  const map_file& m = maps()[state.range(0)];
  coord list[list_capacity];
  int32_t n = 0;
  for (auto _ : state) {
    n = seed_checkpoints(m.fun, list, list_capacity);
    benchmark::DoNotOptimize(list);
  }
  state.SetLabel(m.name + ", " + std::to_string(n) + " checkpoints");
}

// The function map decoded from its PNG file (read into memory first), as
// every bot does at a race start.
void BM_load(benchmark::State& state) {
  const map_file& m = maps()[state.range(0)];
  for (auto _ : state) {
    SDL_RWops* file = SDL_RWFromConstMem(m.bytes.data(), static_cast<int>(m.bytes.size()));
    SDL_Surface* s = IMG_Load_RW(file, 1);
    benchmark::DoNotOptimize(s);
    SDL_FreeSurface(s);
  }
  state.SetLabel(m.name);
}

void each_map(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < maps().size(); ++i) b->Arg(static_cast<int>(i));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!load_maps()) {
    std::fprintf(stderr, "seed_bench: cannot load the pack's maps: %s\n", IMG_GetError());
    return 1;
  }
  benchmark::RegisterBenchmark("BM_seed", BM_seed)
      ->Apply(each_map)
      ->Repetitions(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_load", BM_load)
      ->Apply(each_map)
      ->Repetitions(3)
      ->Unit(benchmark::kMillisecond);
  fastest_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double slowest = 0;
  for (size_t i = 0; i < maps().size(); ++i) {
    const std::string arg = "/" + std::to_string(i);
    const double seed = reporter.real_time(("BM_seed" + arg).c_str());
    const double load = reporter.real_time(("BM_load" + arg).c_str());
    if (seed <= 0 || load <= 0) continue;
    std::printf("%-10s %4dx%-4d seeding %7.3f ms, loading its map %7.1f ms (seeding %.3fx of it)\n",
                maps()[i].name.c_str(), maps()[i].fun->w, maps()[i].fun->h, seed, load,
                seed / load);
    if (seed > slowest) slowest = seed;
  }
  std::printf(
      "slowest seeding %.3f ms = %.5fx of the %.1f s countdown (goal: a small fraction, so "
      "that a bot starts on time; no cache needed)\n",
      slowest, slowest / countdown_ms, countdown_ms / 1000);
  for (map_file& m : maps()) SDL_FreeSurface(m.fun);
  return 0;
}
