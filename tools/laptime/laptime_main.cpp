// laptime [track...]
//
// Runs the compiled-in checkpoint row of each named track (every track of
// tracks/list.txt when none is named) five laps, as the optimizer times a
// row, from the game's working directory. One line per track: its name,
// the time in ticks ("-" when the run failed), the time in seconds and the
// laps done. tools/laptimes.sh makes the table of the README from it.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <vector>

#include "core/tracklist.h"
#include "optimizer/optimizer.h"

namespace {

// 0 when the track could be timed.
int time_track(track* t) {
  const int32_t row = find_checkpoint_row(t->name);
  if (row < 0) {
    std::printf("%s - - 0 (no row)\n", t->name);
    return 0;
  }
  SDL_Surface* fun = IMG_Load(t->function_path);
  if (!fun) {
    std::fprintf(stderr, "IMG_Load: %s\n", IMG_GetError());
    return 1;
  }
  run_state run;
  const int32_t time = time_row(t, fun, &db[row], failed_time, &run);
  if (time < failed_time)
    std::printf("%s %d %.2f %d\n", t->name, time, time * tick_seconds, run.laps);
  else
    std::printf("%s - - %d\n", t->name, run.laps);
  SDL_FreeSurface(fun);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  track* head = nullptr;
  if (!rallox_get_tracks(&head)) {
    std::fprintf(stderr, "Unable to load tracks!\n");
    return 1;
  }
  std::vector<track*> tracks;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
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
    if (time_track(t) != 0) return 1;
  return 0;
}
