// trackmaker DIR [TRACK...]: makes the game's data (the track pack) in DIR.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "tools/trackmaker/pack.h"
#include "tools/trackmaker/search.h"

namespace {

const program_usage trackmaker_usage = {
    "trackmaker",
    "Usage : %s dir [track...]\n  dir:   the folder to write the track pack into (data)\n"
    "  track: make only these tracks (a trial; list.txt lists only them)\n"
    "        %s --search track\n  try run-off settings for a track's recipe\n"
    "        %s --help | --version\n"};

}  // namespace

int main(int argc, char** argv) {
  const int answered = answer_help_or_version(trackmaker_usage, argc, argv);
  if (answered >= 0) return answered;
  if (argc >= 2 && std::string(argv[1]) == "--search") {
    if (argc != 3) return usage_error(trackmaker_usage, argv[0], "--search needs one track");
    for (int i = 0; i < track_recipe_count; ++i)
      if (track_recipes[i].name == std::string(argv[2])) {
        search_run_off(track_recipes[i]);
        return 0;
      }
    std::fprintf(stderr, "no recipe for %s\n", argv[2]);
    return 1;
  }
  if (argc < 2) return usage_error(trackmaker_usage, argv[0], "no folder given");
  for (int i = 1; i < argc; ++i)
    if (looks_like_option(argv[i])) return unknown_option(trackmaker_usage, argv[0], argv[i]);
  std::vector<std::string> only(argv + 2, argv + argc);
  std::vector<track_build> builds;
  std::string error;
  // TRACKMAKER_DEBUG set: the sector diagnostics on standard error, and a
  // failed track's files kept for the viewer.
  build_options options;
  if (std::getenv("TRACKMAKER_DEBUG")) options.debug = stderr;
  if (!write_pack(argv[1], only, &builds, &error, options)) {
    std::fprintf(stderr, "trackmaker: %s\n", error.c_str());
    return 1;
  }
  for (const track_build& t : builds) {
    int slowest = 0, fastest = 1 << 30;
    for (size_t k = 1; k < t.lap_ticks.size(); ++k) {
      const int lap = t.lap_ticks[k] - t.lap_ticks[k - 1];
      slowest = std::max(slowest, lap);
      fastest = std::min(fastest, lap);
    }
    std::printf("%-9s start %4d %4d %3d  five laps %6d  laps %5d..%5d  stall %3d\n", t.recipe->name,
                t.start.x, t.start.y, t.start.angle, t.five_laps, fastest, slowest, t.max_stall);
  }
  return 0;
}
