#ifndef RALLOX_TESTS_OPTIMIZER_MAPS_H
#define RALLOX_TESTS_OPTIMIZER_MAPS_H

// Function maps made for the optimizer's tests, and a way to put a list into
// row 0 of the table (the row the driver then finds by the given name).

#include <SDL.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "driver/checkpoint_driver.h"

// Checkpoints compare and print by value in the tests.
inline bool operator==(const coord& a, const coord& b) { return a.x == b.x && a.y == b.y; }
inline std::ostream& operator<<(std::ostream& os, const coord& c) {
  return os << "(" << c.x << ", " << c.y << ")";
}

namespace optimizer_maps {

// A straight strip that a car at full throttle laps five times: going left
// from the start it crosses five rounds of sector stripes 1..31 followed by
// a red-3 finish stripe (12 pixels each). The strip (rows 20..79) has green
// 254 everywhere, so no pixel of it is seeded; far left of the laps lie
// single green-255 pixels, one per sector, ten pixels apart on row 50:
// sector k at (patch_x(k), 50). Seeding therefore aims the driver at sector
// 1's pixel, straight ahead and about 4000 pixels away, so that no change of
// a checkpoint by up to 50 pixels brings the car to a wall, and the straight
// full-throttle drive is the fastest there is.
struct five_lap_strip {
  static constexpr int width = 4080;
  static constexpr int height = 100;
  static constexpr int start_x = 4050;
  static constexpr int start_y = 50;
  static constexpr int start_angle = 0;
  static constexpr int strip_top = 20;
  static constexpr int strip_bottom = 80;  // exclusive
  static constexpr int stripe_width = 12;
  static constexpr int laps_right = 4040;  // right edge of the first stripe
  static constexpr int patch_x(int sector) { return 50 + 10 * (sector - 1); }
};
SDL_Surface* make_five_lap_strip();

// A ring circuit: full grip between radii 200 and 300 around the middle of
// a 700 x 700 map, walls elsewhere, 32 wedges counted counter-clockwise on
// the screen from the top one, which is the line zone (red 3). The car
// starts at the top heading left; the seeded list laps it five times.
struct ring {
  static constexpr int size = 700;
  static constexpr int start_x = 350;
  static constexpr int start_y = 100;
  static constexpr int start_angle = 0;
};
SDL_Surface* make_ring();

// A 32-bit map of one colour.
SDL_Surface* make_uniform_map(int width, int height, uint8_t r, uint8_t g, uint8_t b);

// Names row 0 of db after name, with this tolerance and these checkpoints
// followed by the end entry; the rest of its buffer is end entries.
void set_row0(const char* name, float tolerance, const std::vector<coord>& checkpoints);

// The ticks a car needs, at full throttle from the start with no steering,
// to complete laps laps, counted from 0 (that is, steps - 1); -1 if it has
// not within limit steps.
int32_t straight_lap_tick(SDL_Surface* fun, int start_x, int start_y, int laps, int32_t limit);

}  // namespace optimizer_maps

#endif
