#ifndef RALLOX_TOOLS_TRACKMAKER_STAGES_H
#define RALLOX_TOOLS_TRACKMAKER_STAGES_H

// The stages of build_track, in the order it runs them, and the numbers that
// tune them:
//   line     the start point, the undisturbed driver's run from it on the
//            bare ground, and every tick's position along the lap (line.cpp)
//   sectors  where parts of the lap meet, the sector boundaries on the lap,
//            and every pixel's sector, detours of knocked-about cars
//            included (sectors.cpp)
//   road     the road along the line, its edge, and the grip of the verge
//            and the field beside it (road.cpp)

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/angle.h"
#include "tools/trackmaker/build.h"

// ---------------------------------------------------------------------------
// Tuning of the line.

// Rounds of the checkpoints driven on the open ground to find the stretch
// before checkpoint 0 that the start is picked on (the third of them).
const int start_search_rounds = 4;
// No drive of the maker runs longer than this.
const int drive_tick_limit = 80000;
// Every this many ticks of that stretch is a candidate start.
const int start_candidate_step = 3;
// Room around the start for a stack of 32 cars, which the collision pass
// can only push apart more than 30 pixels from the border; less room is
// taken only when the driver's stretch before checkpoint 0 has no more.
const int start_margins[] = {90, 70, 50};
// A part of the lap more than start_neighbour_lap pixels of the lap away
// that passes within start_neighbour_radius of a start would share its
// sectors: that start costs start_neighbour_cost per such tick.
const double start_neighbour_lap = 250;
const float start_neighbour_radius = 110;
const double start_neighbour_cost = 1e5;
// Each candidate is driven this many rounds; a blocked car, or one that
// stalls longer than start_stall_limit ticks, costs failed_start_cost.
const int start_trial_rounds = 9;
const int start_stall_limit = 40;
const double failed_start_cost = 1e6;
// The rest of the cost: the tick at which round start_timed_round begins
// plus spread_weight times the spread of the round lengths.
const int start_timed_round = 5;
const double spread_weight = 2.0;
const double no_start = 1e30;  // the cost of no candidate at all

// After the laps the road is laid along, this many ticks more, so that the
// line also holds the finish of its last lap; a line that stalls longer
// than line_stall_limit ticks gives no track.
const int line_tail_ticks = 600;
const int line_stall_limit = 100;
// Rounds of the line from which the reference lap is chosen.
const size_t line_rounds_needed = 5;

// ---------------------------------------------------------------------------
// Tuning of the sectors.
//
// A pixel normally takes the sector of the nearest driven position. Where
// two parts of the lap meet (a crossing, or two legs of a hairpin side by
// side) it takes the lower of their sectors instead: a car on the later
// part sees a sector it has already passed, which the lap count ignores,
// while a car on the earlier part sees its own. The price is that the later
// part's sector is hidden there, so every sector gets a stretch of its own,
// away from every other part of the lap.
//
// Two driven positions belong to different parts when they lie within
// merge_radius (in x and in y) of one pixel while their lap positions differ
// by more than the diagonal of that square and some slack.
const int part_gap = int(2 * merge_radius * 1.4143) + 14;
const int line_spread = 4;        // margin around a driven position that must not see a meeting
const double own_stretch = 24.0;  // unhidden lap length each sector needs
const double finish_behind_start = 16.0;  // the finish line lies this far behind the start

// The knocked-about runs whose detours off the road get lap positions:
// detour_runs runs with seeds from detour_seed, random keys one tick in
// detour_frequencies[run % 5], pushes in every other run, each run
// detour_rounds rounds of the checkpoints long (detour_tick_limit at most).
const int detour_runs = 30;
const uint32_t detour_seed = 1000;
const int detour_frequencies[] = {6, 12, 25, 50, 100};
const int detour_rounds = 3;
const int detour_tick_limit = 20000;
// A push starts one tick in push_chance, lasts 1 to push_longest ticks and
// moves the car up to push_step pixels a tick in x and in y, never within
// car_size pixels of the border.
const uint32_t push_chance = 300;
const uint32_t push_longest = 8;
const int push_step = 5;
// A detour that comes back more than a lap / detour_reach ahead keeps the
// plain rule.
const double detour_reach = 5;

// ---------------------------------------------------------------------------
// Tuning of the road.

// Grip off the road: the verge next to it, then the field. Lower grip, no
// walls: a car pushed off its line is slowed but always drives back.
const uint8_t verge_green = 236;
const uint8_t field_green = 214;
const int verge_width = 8;
// Pieces of field of fewer pixels than this that the road surrounds become
// road.
const size_t island_max = 2500;

// ---------------------------------------------------------------------------
// Shared by the stages.

struct surface_deleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using surface_ptr = std::unique_ptr<SDL_Surface, surface_deleter>;

inline size_t at(int x, int y) { return size_t(y) * map_width + x; }

float step_length(float x0, float y0, float x1, float y1);

// Lap position of every tick of the undisturbed line, in pixels of a
// reference lap from the finish line: the position of the nearest tick of
// the reference lap among those where the driver aims at the same
// checkpoint. Laps whose lines differ a little so get the same positions
// at the same place, and a detour stays within its stretch of the lap.
struct lap_positions {
  std::vector<double> q;              // per tick of the line
  double length = 0;                  // of the reference lap
  size_t ref_begin = 0, ref_end = 0;  // the reference lap's ticks in the line
};

// The line stage: the start (out->start), the line (out->line) and its lap
// positions. False with a reason when the driver gives no usable line.
bool lay_line(const char* name, SDL_Surface* ground, const checkpoint_set& row, track_build* out,
              lap_positions* lp, std::string* error);

// The sector stage, first half: the pixels where parts of the lap meet, and
// the sector boundaries b[0..32] on the lap (see lay_sectors in
// sectors.cpp). Diagnostics go to debug when it is not null.
std::vector<uint8_t> meeting_pixels(const std::vector<tick_record>& line, const lap_positions& lp);
bool lay_sectors(const std::vector<tick_record>& line, const lap_positions& lp,
                 const std::vector<uint8_t>& meet, double* b, std::string* error, FILE* debug);
// The sector (1..31, or 32 for zone 0) of a lap position.
int sector_of(const double* b, double q);

// What the road stage hands on to the sectors of the pixels.
struct road_layout {
  std::vector<uint8_t> lowest;        // lowest sector of the line at each pixel (33: none)
  std::vector<int32_t> nearest_tick;  // tick of the line nearest to each pixel
  std::vector<uint8_t> green;         // grip of the finished map
};
// The road stage: out->road_dist, out->road and out->edge, and the grip.
void lay_road(track_build* out, const lap_positions& lp, const double* b, road_layout* road);

// The sector stage, second half: out->sector for every pixel.
void paint_sectors(const char* name, track_build* out, const lap_positions& lp, const double* b,
                   const std::vector<uint8_t>& meet, road_layout* road);

#endif
