#include <SDL.h>
#include <SDL_image.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/image.h"
#include "core/number.h"
#include "core/sdl.h"
#include "optimizer/optimizer.h"

namespace {

// The catalogue and the search live as long as the program (the ring is
// never freed), so they stay reachable here rather than in main's frame.
track* tracklist = nullptr;
search_state optimizer;

}  // namespace

int32_t find_row(const char* name) {
  for (int32_t row = 0; db[row].name != nullptr; ++row)
    if (std::strcmp(db[row].name, name) == 0) return row;
  return -1;
}

namespace {

// Digits only, at most limit.
bool parse_number(const char* text, uint64_t limit, uint64_t* out) {
  int64_t value = 0;
  if (!whole_decimal(text, 0, static_cast<int64_t>(limit), &value)) return false;
  *out = static_cast<uint64_t>(value);
  return true;
}

}  // namespace

bool parse_seed(const char* text, uint32_t* seed) {
  uint64_t value = 0;
  if (!parse_number(text, UINT32_MAX, &value)) return false;
  *seed = static_cast<uint32_t>(value);
  return true;
}

bool parse_threads(const char* text, int32_t* threads) {
  uint64_t value = 0;
  if (!parse_number(text, max_threads, &value) || value == 0) return false;
  *threads = static_cast<int32_t>(value);
  return true;
}

int32_t available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return std::min<int32_t>(n, max_threads);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? std::min<int32_t>(static_cast<int32_t>(n), max_threads) : 1;
}

int optimizer_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr,
                 "Usage : %s track\n  track:  the name of the track you want to optimize.\n"
                 "Look at the source code for more details...\n",
                 argc > 0 && argv[0] ? argv[0] : "optimizer");
    return 1;
  }
  // A search is repeated by running it again with the seed it used; the
  // seed is shown only to a person at a terminal, so that what the program
  // writes elsewhere stays as it is.
  uint32_t seed = static_cast<uint32_t>(std::time(nullptr));
  const char* seed_text = std::getenv("RALLOX_SEED");
  if (seed_text && *seed_text && !parse_seed(seed_text, &seed)) {
    std::fprintf(stderr, "RALLOX_SEED must be a whole number from 0 to 4294967295, not \"%s\"\n",
                 seed_text);
    return 1;
  }
  int32_t threads = available_cores();
  const char* threads_text = std::getenv("RALLOX_THREADS");
  if (threads_text && *threads_text && !parse_threads(threads_text, &threads)) {
    std::fprintf(stderr, "RALLOX_THREADS must be a whole number from 1 to %d, not \"%s\"\n",
                 max_threads, threads_text);
    return 1;
  }
  const char* save_text = std::getenv("RALLOX_SAVE_ROW");
  const bool save_row = save_text && std::strcmp(save_text, "1") == 0;
  if (save_text && *save_text && !save_row && std::strcmp(save_text, "0") != 0) {
    std::fprintf(stderr, "RALLOX_SAVE_ROW must be 1 (store the final row) or 0, not \"%s\"\n",
                 save_text);
    return 1;
  }
  std::srand(seed);
  const bool at_terminal = isatty(STDERR_FILENO) == 1;
  if (at_terminal)
    std::fprintf(stderr, "seed %u (RALLOX_SEED=%u runs this search again)\n", seed, seed);

  search_state& s = optimizer;
  s.threads = threads;
  if (at_terminal) {
    s.progress.stream = stderr;
    winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) s.progress.width = ws.ws_col;
  }
  s.precision = start_precision;
  s.track_name = argv[1];

  if (!rallox_get_tracks(&tracklist)) {
    std::fprintf(stderr, "Unable to load tracks!\n");
    return 1;
  }
  // A row of the rows file is where the search starts; without one, the
  // compiled row, and without that, a seeded one.
  load_checkpoint_rows(checkpoint_rows_path, stderr);
  const track* found = find_track(tracklist, s.track_name);
  if (!found) {
    std::fprintf(stderr, "Unable to load track %s\n", s.track_name);
    return 1;
  }
  s.trk = found;

  s.fun = load_image(found->function_path);
  if (!s.fun) {
    std::fprintf(stderr, "IMG_Load: %s\n", IMG_GetError());
    return 1;
  }

  const char* pictures = std::getenv("RALLOX_RECORD_PNG");
  if (pictures && *pictures && !draw_records_into(&s, pictures)) return 1;

  int32_t row = find_row(s.track_name);
  if (row < 0) {
    std::printf("trying to create some checkpoints... ");
    std::fflush(stdout);
    // Catalogue names are shorter than dummy, so the copy is never cut.
    std::snprintf(dummy, sizeof dummy, "%s", s.track_name);
    row = 0;
    seed_checkpoints(s.fun, db[0].list, list_capacity);
    std::printf("done\n");
    std::fflush(stdout);
  }
  s.row = &db[row];

  search(&s);
  if (!save_row) return 0;
  if (s.best_time >= failed_time) {
    std::fprintf(stderr, "no row drove five laps: nothing stored in %s\n", checkpoint_rows_path);
    return 1;
  }
  const std::string text = format_record_row(s.best_time, s.track_name, s.record_tolerance,
                                             s.record_list, s.record_entries);
  if (!store_checkpoint_row(checkpoint_rows_path, s.track_name, text, stderr)) return 1;
  std::fprintf(stderr, "%s: row of %s stored (five laps in %d ticks)\n", checkpoint_rows_path,
               s.track_name, s.best_time);
  return 0;
}
