#include "car.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "angle.h"
#include "sdl.h"

namespace {

constexpr double two_pi = 2 * pi;

struct rgb {
  Uint8 r, g, b;
};

// Steering response per blue value, ((255 - b) * 0.01) / 255 as the rules
// write it, worked out once instead of a division on every step.
struct turn_table {
  double turn[256];
  constexpr turn_table() : turn() {
    for (int b = 0; b < 256; ++b) turn[b] = ((255.0 - b) * 0.01) / 255.0;
  }
};
constexpr turn_table turns;

// The pixel under (x, y), truncated toward zero. A position off the map
// (only a car placed outside it, e.g. from a bad start point) reads as
// black: a wall in sector 0, so such a car stays put instead of making the
// step read outside the image.
rgb sample(SDL_Surface* fun, float x, float y) {
  rgb c{0, 0, 0};
  if (x > -1.0f && y > -1.0f && x < static_cast<float>(fun->w) && y < static_cast<float>(fun->h)) {
    const uint32_t pixel = getpixel(fun, static_cast<int>(x), static_cast<int>(y));
    const SDL_PixelFormat* f = fun->format;
    if (!f->palette && (f->Rloss | f->Gloss | f->Bloss) == 0) {
      // Eight bits per component and no palette (24- and 32-bit maps):
      // SDL_GetRGB gives the masked bits as they stand; skip the call.
      c.r = static_cast<Uint8>((pixel & f->Rmask) >> f->Rshift);
      c.g = static_cast<Uint8>((pixel & f->Gmask) >> f->Gshift);
      c.b = static_cast<Uint8>((pixel & f->Bmask) >> f->Bshift);
    } else {
      SDL_GetRGB(pixel, fun->format, &c.r, &c.g, &c.b);
    }
  }
  return c;
}

// The cosine and sine of the last few headings stepped on this thread. A
// car under the checkpoint driver swings between a few headings (it steers
// one way, then the other), so the pair is often at hand. The same bits in
// give the same bits out, so the steps' results cannot change; each thread
// has its own, so threads that step cars share nothing. Every entry starts
// as heading +0, whose cosine is exactly 1 and sine exactly +0.
struct heading_cache {
  static constexpr int size = 4;
  uint32_t bits[size] = {};
  double cos[size] = {1, 1, 1, 1};
  double sin[size] = {};
  int next = 0;
};
thread_local heading_cache recent_headings;

void cos_sin(float angle, double* cos_out, double* sin_out) {
  uint32_t bits;
  std::memcpy(&bits, &angle, sizeof bits);
  heading_cache& h = recent_headings;
  for (int i = 0; i < heading_cache::size; ++i) {
    if (h.bits[i] == bits) {
      *cos_out = h.cos[i];
      *sin_out = h.sin[i];
      return;
    }
  }
  const int i = h.next;
  h.next = (i + 1) % heading_cache::size;
  h.bits[i] = bits;
  *cos_out = h.cos[i] = std::cos(static_cast<double>(angle));
  *sin_out = h.sin[i] = std::sin(static_cast<double>(angle));
}

}  // namespace

void move_car(car* c, int keys, SDL_Surface* fun) {
  c->blocked = 0;
  const rgb px = sample(fun, c->x, c->y);

  if (keys & KEY_ACCEL) c->speed = static_cast<float>(c->speed + 0.02);
  if (keys & KEY_BRAKE) c->speed = static_cast<float>(c->speed - 0.01);

  const double turn = turns.turn[px.b];
  if (keys & KEY_LEFT) {
    c->angle = static_cast<float>(c->speed < 0 ? c->angle + turn : c->angle - turn);
  }
  if (keys & KEY_RIGHT) {
    c->angle = static_cast<float>(c->speed < 0 ? c->angle - turn : c->angle + turn);
  }
  if (c->angle < 0) c->angle = static_cast<float>(c->angle + two_pi);
  if (c->angle > two_pi) c->angle = static_cast<float>(c->angle - two_pi);

  c->speed = static_cast<float>(c->speed - ((255.0 - px.g) * c->speed) / 1000.0);

  if (px.g == 0) {
    c->x = c->old_x;
    c->y = c->old_y;
    c->blocked = 1;
  }
  c->old_x = c->x;
  c->old_y = c->y;

  c->speed = static_cast<float>(c->speed * 0.995);

  double cos_angle, sin_angle;
  cos_sin(c->angle, &cos_angle, &sin_angle);
  c->x = static_cast<float>(c->x - cos_angle * c->speed);
  c->y = static_cast<float>(c->y - sin_angle * c->speed);

  const int half_w = c->w / 2;
  const int half_h = c->h / 2;
  if (c->x < half_w || c->x > fun->w - half_w || c->y < half_h || c->y > fun->h - half_h) {
    c->x = c->old_x;
    c->y = c->old_y;
    c->speed = 0;
    c->blocked = 1;
  }

  const int s = px.r / 8;
  if (s == c->sector + 1) {
    if (c->lap_state == 3) c->lap_state = 4;
    c->sector = c->sector + 1;
  }
  if (s > c->sector + 1 && c->sector != 0) c->lap_state = 3;
  if (s == 0 && c->sector == 31) {
    c->sector = 0;
    c->laps = c->laps + 1;
    c->lap_state = 1;
  }
  if (s == 0 && px.r != 0 && c->sector >= 1 && c->sector <= 30) {
    c->sector = 0;
    c->lap_state = 2;
  }

  c->braking = (keys & KEY_BRAKE) && c->speed > 0.1 ? 1 : 0;
  c->reversing = c->speed < -0.1 ? 1 : 0;
  c->stopped = c->speed >= -0.1 && c->speed <= 0.1 ? 1 : 0;
}

float start_angle_radians(int32_t degrees) {
  // Plain doubles: long double is 80, 128 or 64 bits depending on the
  // target, and a start heading must be the same bits on every side.
  // 2.0 * degrees is exact, and cannot overflow as 2 * degrees could.
  return static_cast<float>((2.0 * degrees) * pi / 360.0);
}

car car_at_start(int32_t x, int32_t y, int32_t angle_degrees) {
  car c{};
  c.x = c.old_x = static_cast<float>(x);
  c.y = c.old_y = static_cast<float>(y);
  c.angle = start_angle_radians(angle_degrees);
  c.w = c.h = car_size;
  return c;
}
