// dispatch_probe VECTORS DATA_DIR
//
// What the physics and the driver give on this machine, one line each, so
// that two runs under different glibc dispatch (GLIBC_TUNABLES) can be
// compared: every move_car vector of the table, its car after the step as
// bit patterns, and the five-lap time of every compiled checkpoint row on
// its track. Exit status 1 when a file cannot be read.
#include <SDL.h>
#include <SDL_image.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/tracklist.h"
#include "optimizer/optimizer.h"
#include "tests/core/car_fields.h"

namespace {

bool print_vectors(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) {
    std::fprintf(stderr, "%s: cannot be read\n", path);
    return false;
  }
  char text[1024];
  int line = 0;
  while (std::fgets(text, sizeof text, f)) {
    ++line;
    if (text[0] == '#' || text[0] == '\n') continue;
    vector_case v{};
    if (!parse_vector_line(text, &v)) {
      std::fprintf(stderr, "%s:%d: not a vector\n", path, line);
      std::fclose(f);
      return false;
    }
    SDL_Surface* fun = uniform_map(v.w, v.h, v.r, v.g, v.b);
    car c = car_from_bits(v.before);
    move_car(&c, v.keys, fun);
    SDL_FreeSurface(fun);
    uint32_t got[16];
    car_to_bits(c, got);
    std::printf("vector %d", line);
    for (uint32_t field : got) std::printf(" %08" PRIx32, field);
    std::printf(" %s\n", std::memcmp(got, v.after, sizeof got) == 0 ? "as-table" : "differs");
  }
  std::fclose(f);
  return true;
}

bool print_rows() {
  track* ring = nullptr;
  if (!rallox_get_tracks(&ring)) return false;
  // Rows 1 to 13: row 0 is the optimizer's own.
  for (int32_t i = 1; i < compiled_rows; ++i) {
    const checkpoint_set* row = &db[i];
    track* t = ring;
    while (std::strcmp(t->name, row->name) != 0 && t->next != ring) t = t->next;
    if (std::strcmp(t->name, row->name) != 0) {
      std::printf("row %s no-track\n", row->name);
      continue;
    }
    SDL_Surface* fun = IMG_Load(t->function_path);
    if (!fun) {
      std::fprintf(stderr, "IMG_Load: %s\n", IMG_GetError());
      return false;
    }
    run_state run;
    const int32_t time = time_row(t, fun, row, failed_time, &run);
    std::printf("row %s %d ticks %d laps %08" PRIx32 " %08" PRIx32 "\n", row->name, time, run.laps,
                float_bits(run.c.x), float_bits(run.c.y));
    SDL_FreeSurface(fun);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s vectors data_dir\n", argv[0]);
    return 2;
  }
  if (!print_vectors(argv[1])) return 1;
  if (chdir(argv[2]) != 0) {
    std::fprintf(stderr, "%s: no such folder\n", argv[2]);
    return 1;
  }
  return print_rows() ? 0 : 1;
}
