#ifndef RALLOX_CORE_CAR_H
#define RALLOX_CORE_CAR_H

#include <cstdint>

struct SDL_Surface;

// Key bits, or-ed into one int per tick.
enum {
  KEY_RIGHT = 1,
  KEY_LEFT = 2,
  KEY_BRAKE = 4,
  KEY_ACCEL = 8,
};

// The key bits for the four flags (each 0 or 1) a driver decides.
inline int compose_keys(int accelerate, int brake, int left, int right) {
  return accelerate * KEY_ACCEL + brake * KEY_BRAKE + left * KEY_LEFT + right * KEY_RIGHT;
}

// Width and height of every car, in pixels.
constexpr int32_t car_size = 30;

// One car's simulated state. Sixteen 4-byte fields in this order; every
// program must compute the same bits in each of them.
struct car {
  float x;
  float y;
  float old_x;
  float old_y;
  float angle;  // radians, kept within [0, 2pi]
  float speed;  // pixels per tick along the heading, negative when reversing
  int32_t w;
  int32_t h;
  int32_t sector;
  int32_t laps;
  int32_t lap_state;  // 0 none, 1 lap done, 2 lap abandoned, 3 sector skipped, 4 back in sequence
  int32_t blocked;
  int32_t color;
  int32_t braking;
  int32_t reversing;
  int32_t stopped;
};
static_assert(sizeof(car) == 64, "car is sixteen 4-byte fields");

// Advances the car by one tick with the given keys over the function map
// (red / 8 = sector, green = grip with 0 a wall, blue = steering response).
void move_car(car* c, int keys, SDL_Surface* fun);

// A start heading in whole degrees as a car angle: (2 * degrees) * pi / 360
// in double precision, rounded once to float. Server and players both use
// it so that every side starts from the same bits.
float start_angle_radians(int32_t degrees);

// A car placed on a track's start, at rest: its position (the old one the
// same), its start heading and its size, everything else zero. The server,
// the players, the optimizer and the viewer all place cars with it.
car car_at_start(int32_t x, int32_t y, int32_t angle_degrees);

#endif
