// replay: runs a recorded race again through the server's own step and
// tells whether it came out the same; or, with --results, prints the best
// lap of every track from a results file.
#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/command_line.h"
#include "record/results.h"
#include "replay/replay.h"
#include "server/server.h"

namespace {

const program_usage replay_usage = {
    "replay",
    "Usage: %s record.rec\n"
    "       %s --results [results.jsonl]\n"
    "       %s --help | --version\n"
    "  record.rec : a race record of the server (RALLOX_RECORDS), replayed in the\n"
    "               game's data directory; exit 0 and the ranking when the race\n"
    "               comes out the same, 1 and the first tick and slot that differ\n"
    "  --results  : the best lap of every track, with its holder\n"};

// A file named relative to where the program was started: the package's
// script enters the data directory first and says where it came from.
std::string started_from(const char* path) {
  const char* dir = std::getenv("RALLOX_START_DIR");
  if (path[0] == '/' || !dir || !*dir) return path;
  return std::string(dir) + "/" + path;
}

int results_table(const char* path) {
  std::string error;
  const results_read r = read_results(path, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  for (const std::string& problem : r.problems)
    std::fprintf(stderr, "%s: %s\n", path, problem.c_str());
  std::fputs(best_laps_table(r.races).c_str(), stdout);
  return 0;
}

int replay_file(const char* path) {
  const record_file f = read_record(path);
  if (f.status == record_bad) {
    std::fprintf(stderr, "%s: %s\n", path, f.problem.c_str());
    return 2;
  }
  if (f.status == record_torn) std::fprintf(stderr, "%s: torn: %s\n", path, f.problem.c_str());
  // Held for the life of the program, as every program holds its ring.
  static track* ring = nullptr;
  if (!rallox_get_tracks(&ring)) return 2;
  if (SDL_Init(0) < 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 2;
  }
  const replay_result r = replay_record(f, ring);
  SDL_Quit();
  if (r.verdict == replay_cannot) {
    std::fprintf(stderr, "%s: %s\n", path, r.problem.c_str());
    return 2;
  }
  if (isatty(STDERR_FILENO)) {
    std::fprintf(stderr, "%u ticks replayed in %.3f s\n", r.ticks, r.seconds);
  }
  if (r.verdict == replay_differs) {
    if (r.slot >= 0) {
      std::printf("differs at tick %d, slot %d: %s\n", r.tick, r.slot, r.what.c_str());
    } else {
      std::printf("differs at tick %d: %s\n", r.tick, r.what.c_str());
    }
    return 1;
  }
  if (r.torn) {
    std::printf("same up to the tear\n");
    return 0;
  }
  if (r.stopped) {
    std::printf("stopped at %d\n", r.end_tick);
    return 0;
  }
  for (size_t k = 0; k < r.ranking.size(); ++k) {
    char name[printable_pseudo_size];
    std::printf("top %zu : %s - %d\n", k + 1, printable_pseudo(r.ranking[k].name.c_str(), name),
                r.ranking[k].score);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int answered = answer_help_or_version(replay_usage, argc, argv);
  if (answered >= 0) return answered;
  if (argc == 2 && !looks_like_option(argv[1])) return replay_file(started_from(argv[1]).c_str());
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--results") == 0) {
    return results_table(started_from(argc == 3 ? argv[2] : results_file_name).c_str());
  }
  if (argc >= 2 && looks_like_option(argv[1]) && std::strcmp(argv[1], "--results") != 0)
    return unknown_option(replay_usage, argv[0], argv[1]);
  return usage_error(replay_usage, argv[0], argc < 2 ? nullptr : "too many arguments");
}
