// laptime [-s] [track...]
//
// Runs the checkpoint row of each named track (every track of
// tracks/list.txt when none is named) five laps, as the optimizer times a
// row, from the game's working directory: the row of tracks/checkpoints.txt,
// else the compiled one, else one seeded from the function map; with -s
// always the seeded one, with the seeding time on standard error. One line per track: its name,
// the time in ticks ("-" when the run failed), the time in seconds and the
// laps done. tools/laptimes.sh makes the table of the README from it.
#include <SDL.h>
#include <SDL_image.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/command_line.h"
#include "core/image.h"
#include "core/tracklist.h"
#include "optimizer/optimizer.h"

namespace {

// 0 when the track could be timed.
int time_track(track* t, bool seeded) {
  SDL_Surface* fun = load_image(t->function_path);
  if (!fun) {
    std::fprintf(stderr, "IMG_Load: %s\n", IMG_GetError());
    return 1;
  }
  checkpoint_set seeded_row{t->name, seeded_tolerance, nullptr};
  coord seeded_list[list_capacity];
  const checkpoint_set* row = nullptr;
  if (seeded) {
    const auto began = std::chrono::steady_clock::now();
    const int32_t n = seed_checkpoints(fun, seeded_list, list_capacity);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
    std::fprintf(stderr, "%s: %d checkpoints seeded on %dx%d in %.3f ms\n", t->name, n, fun->w,
                 fun->h, took.count());
    seeded_row.list = seeded_list;
    if (n > 0) row = &seeded_row;
  } else {
    const int32_t found = checkpoint_row_for(t->name, fun, stderr);
    if (found >= 0) row = &db[found];
  }
  if (row == nullptr) {
    std::printf("%s - - 0 (no row)\n", t->name);
    SDL_FreeSurface(fun);
    return 0;
  }
  run_state run;
  const int32_t time = time_row(t, fun, row, failed_time, &run);
  if (time < failed_time)
    std::printf("%s %d %.2f %d\n", t->name, time, time * tick_seconds, run.laps);
  else
    std::printf("%s - - %d\n", t->name, run.laps);
  SDL_FreeSurface(fun);
  return 0;
}

const program_usage laptime_usage = {
    "laptime",
    "Usage : %s [-s] [track...]\n"
    "  -s   : time the row seeded from the function map, with the seeding time\n"
    "  track: time these tracks of tracks/list.txt (every track when none is named)\n"
    "        %s --help | --version\n"};

}  // namespace

int main(int argc, char** argv) {
  const int answered = answer_help_or_version(laptime_usage, argc, argv);
  if (answered >= 0) return answered;
  int first = 1;
  const bool seeded = argc > 1 && std::strcmp(argv[1], "-s") == 0;
  if (seeded) ++first;
  for (int i = first; i < argc; ++i)
    if (looks_like_option(argv[i])) return unknown_option(laptime_usage, argv[0], argv[i]);
  track* head = nullptr;
  if (!rallox_get_tracks(&head)) {
    std::fprintf(stderr, "Unable to load tracks!\n");
    return 1;
  }
  load_checkpoint_rows(checkpoint_rows_path, stderr);
  std::vector<track*> tracks;
  if (argc > first) {
    for (int i = first; i < argc; ++i) {
      track* t = find_track(head, argv[i]);
      if (!t) {
        std::fprintf(stderr, "Unable to load track %s\n", argv[i]);
        return 1;
      }
      tracks.push_back(t);
    }
  } else {
    track* t = head;
    do {
      tracks.push_back(t);
      t = t->next;
    } while (t != head);
  }
  for (track* t : tracks)
    if (time_track(t, seeded) != 0) return 1;
  return 0;
}
