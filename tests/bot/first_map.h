#ifndef RALLOX_TESTS_BOT_FIRST_MAP_H
#define RALLOX_TESTS_BOT_FIRST_MAP_H

// Function maps on which the compiled-in driver laps quickly: open ground
// (full grip, full steering) with sectors 1..31 laid along the path that the
// driver drives on a track of the checkpoint table from a start, aiming at
// the row's first checkpoint. Past the last painted sector the ground is
// red 0 again, which completes the lap: a race of one lap lasts about 300
// ticks, when the driver begins it at its first checkpoint.

#include <SDL.h>

struct lap_start {
  const char* track;  // a row of the checkpoint table
  int x, y, angle;
};

// "first" from below and left of its first checkpoint; "http" from the
// left of its first checkpoint, heading at it. Both paths lie within the
// top left 840 x 330 pixels.
constexpr lap_start first_start{"first", 300, 290, 166};
constexpr lap_start http_start{"http", 435, 88, 180};
constexpr int small_map_width = 840, small_map_height = 330;

// A new surface of the given size; freed with SDL_FreeSurface.
SDL_Surface* make_lap_map(const lap_start& start, int width = 1024, int height = 768);

namespace first_map {
constexpr int start_x = first_start.x, start_y = first_start.y, start_angle = first_start.angle;
inline SDL_Surface* make() { return make_lap_map(first_start); }
}  // namespace first_map

#endif
