// Helpers shared by the car tests: the record as 16 raw 32-bit fields, and
// software function maps built in memory (no SDL_Init needed).
#ifndef RALLOX_TESTS_CORE_CAR_FIELDS_H
#define RALLOX_TESTS_CORE_CAR_FIELDS_H

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// One line of the move_car vectors (tests/core/fixtures/move_car.txt): the
// map's size and colour, the keys, the car before and after the step.
struct vector_case {
  int line;
  int w, h, r, g, b, keys;
  uint32_t before[16];
  uint32_t after[16];
};

inline bool parse_car_fields(const char*& p, uint32_t* out) {
  for (int i = 0; i < 16; ++i) {
    char* end = nullptr;
    // The six floats are hex bit patterns, the ten ints decimal.
    unsigned long v =
        i < 6 ? std::strtoul(p, &end, 16) : static_cast<unsigned long>(std::strtol(p, &end, 10));
    if (end == p) return false;
    out[i] = static_cast<uint32_t>(v);
    p = end;
  }
  return true;
}

inline bool parse_vector_line(const char* text, vector_case* v) {
  int used = 0;
  if (std::sscanf(text, "%d %d %d %d %d %d |%n", &v->w, &v->h, &v->r, &v->g, &v->b, &v->keys,
                  &used) != 6 ||
      used == 0)
    return false;
  const char* p = text + used;
  if (!parse_car_fields(p, v->before)) return false;
  while (*p == ' ') ++p;
  if (*p++ != '|') return false;
  return parse_car_fields(p, v->after);
}

#endif
