// Helpers shared by the car tests: the record as 16 raw 32-bit fields, and
// software function maps built in memory (no SDL_Init needed).
#ifndef RALLOX_TESTS_CORE_CAR_FIELDS_H
#define RALLOX_TESTS_CORE_CAR_FIELDS_H

#include <SDL.h>

#include <cstdint>
#include <cstring>

#include "core/car.h"

inline const char* const car_field_names[16] = {
    "x",      "y",    "old_x",     "old_y",   "angle", "speed",   "w",         "h",
    "sector", "laps", "lap_state", "blocked", "color", "braking", "reversing", "stopped"};

inline car car_from_bits(const uint32_t* bits) {
  car c;
  static_assert(sizeof c == 16 * sizeof(uint32_t), "car is sixteen 4-byte fields");
  std::memcpy(&c, bits, sizeof c);
  return c;
}

inline void car_to_bits(const car& c, uint32_t* bits) { std::memcpy(bits, &c, sizeof c); }

inline uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline float bits_float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// A 32-bit map with red, green and blue in bytes 2, 1, 0 of the pixel value.
inline SDL_Surface* rgb_map(int w, int h) {
  return SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
}

inline SDL_Surface* uniform_map(int w, int h, int r, int g, int b) {
  SDL_Surface* s = rgb_map(w, h);
  if (s) SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, r, g, b));
  return s;
}

// A car at rest at (x, y), heading `angle`, set up as every owner does.
inline car resting_car(float x, float y, float angle) {
  car c{};
  c.x = x;
  c.y = y;
  c.old_x = x;
  c.old_y = y;
  c.angle = angle;
  c.w = car_size;
  c.h = car_size;
  return c;
}

#endif
