#ifndef RALLOX_TOOLS_TRACKMAKER_BUILD_H
#define RALLOX_TOOLS_TRACKMAKER_BUILD_H

#include <cstdio>
#include <string>
#include <vector>

#include "tools/trackmaker/recipe.h"
#include "viewer/drive.h"
#include "viewer/image.h"

// The size of every map of the pack: the checkpoint table's lists were made
// for a 1024 x 768 screen (they reach x 988 and y 720).
const int map_width = 1024;
const int map_height = 768;

// Road and sector geometry, in pixels.
const int road_half_width = 26;  // the road covers every pixel this close to a driven position
const int merge_radius = 30;     // pixels whose square of this radius holds positions of two
                                 // parts of the lap take the earlier part's sector
const int laps_on_road = 30;     // undisturbed laps whose line the road covers
const int timed_laps = 5;        // the optimizer's time, written into the catalogue entry

struct track_build {
  const track_recipe* recipe = nullptr;
  start_point start;
  std::vector<uint8_t> ground;      // base grip, the only thing that shapes the line
  std::vector<uint8_t> sector;      // per pixel: 1..31, or 32 for the start and finish zone
  std::vector<float> road_dist;     // distance to the nearest driven position
  std::vector<uint8_t> road;        // 1 on the road
  std::vector<float> edge;          // distance to the road's edge, positive on the road
  std::vector<tick_record> line;    // the undisturbed run the road is laid along
  std::vector<float> ref_x, ref_y;  // one lap of it, for drawing the finish and the kerbs
  int finish_tick = 0;              // tick of line in which the second lap is completed
  int boundary_ticks[32] = {};      // first tick of each sector in the reference lap
  image function_map;
  image picture;
  // What the undisturbed driver does on the finished map.
  int five_laps = 0;  // tick of the fifth completed lap (the optimizer's time)
  std::vector<int> lap_ticks;
  int max_stall = 0;
  int blocked = 0;
};

// The grip of a recipe's ground, per pixel, and the ground as a function
// map (red and blue 0) for the driver to drive on.
std::vector<uint8_t> make_ground(const track_recipe& recipe);
SDL_Surface* ground_map(const std::vector<uint8_t>& ground);

// Tries start points along the stretch of a settled lap where the driver
// aims at checkpoint 0, and keeps the one whose first laps are the fastest
// and steadiest, well inside the map and away from other parts of the lap.
bool pick_start(const char* name, SDL_Surface* ground, const checkpoint_set& row,
                start_point* start, std::string* error);

// How a build reports on itself. With debug set, the maker writes what it
// finds out about the sectors there, and a track whose sectors do not fit
// still gets a function map (with even sectors) for the viewer to show.
struct build_options {
  FILE* debug = nullptr;
};

// Makes one track; false with a reason when the recipe gives no track that
// the driver laps cleanly.
// Without with_picture the picture is left empty (a trial).
bool build_track(const track_recipe& recipe, track_build* out, std::string* error,
                 bool with_picture = true, const build_options& options = {});

// The catalogue entry (ten lines) of a built track.
std::string list_entry(const track_build& t);

#endif
