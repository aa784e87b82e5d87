#ifndef RALLOX_CORE_TRACKCHECK_H
#define RALLOX_CORE_TRACKCHECK_H

// The checks of a track folder, each problem tied to a line of
// tracks/list.txt: the list's own form (ten lines an entry, whole numbers,
// empty separators, lines the catalogue reads whole, names that make file
// names inside tracks/), and each entry's files (present, PNG, the picture
// and the function map of one size and not over max_track_side on a side,
// the start point on the road in the start zone, the sectors one loop in
// order). The trackcheck program runs them all; the server and the bot run
// the cheap ones when they load a race.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/tracklist.h"

struct SDL_Surface;

// The list file, relative to the game's working directory.
constexpr const char* track_list_path = "tracks/list.txt";
// Pictures and function maps larger than this on a side are refused.
constexpr int max_track_side = max_image_side;
// A car stands at least this far inside the map's border (half its size).
constexpr int start_margin = 15;

// One problem: the list line it shows at (from 1; 0 for the file itself)
// and what is wrong, with the pixel where it shows when there is one.
struct track_problem {
  int32_t line;
  std::string text;
};

// "path:line: text" (or "path: text" for line 0), no newline.
std::string problem_line(const char* list_path, const track_problem& p);

// Writes each problem as a line on err; returns how many there were.
int report_track_problems(FILE* err, const char* list_path,
                          const std::vector<track_problem>& problems);

// The width and height that a PNG file declares in its header, read
// without decoding it; false when the file cannot be read or is no PNG.
bool png_size(const char* path, uint32_t* width, uint32_t* height);

// The list file's own form, read as the catalogue reads it.
std::vector<track_problem> check_list_file(const char* list_path);

// One entry's files, by the entry's paths relative to the working
// directory. Without a map (fun null), what the PNG headers tell: files
// present, sizes, the start inside the map. With the decoded function map,
// also the start's pixel and, when sectors is set, the sector loop.
std::vector<track_problem> check_track_files(const track* t, SDL_Surface* fun, bool sectors);

// Why a track's function map did not load, as the list line and what the
// header checks find there, or that it cannot be decoded when they find
// nothing; none for a track without a list line (made in memory).
std::vector<track_problem> unloadable_track_problems(const track* t);

#endif
