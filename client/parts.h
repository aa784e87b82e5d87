#ifndef RALLOX_CLIENT_PARTS_H
#define RALLOX_CLIENT_PARTS_H

// What the client's own files share and no other program needs: the own
// car's tick, the interval of "positions", angles, and the tap on the seam.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "client/client.h"
#include "core/angle.h"

// The own car's tick now: the tick of its next key character.
inline uint32_t own_tick(const player_state& p) {
  return p.race.first_tick + static_cast<uint32_t>(p.race.key_count);
}

inline uint32_t positions_interval_ms(const client_state* c) {
  return static_cast<uint32_t>(c->player.network_speed) * tick_ms;
}

// An angle's difference brought within (-pi, pi].
inline double angle_difference(double to, double from) {
  const double two_pi = 2 * pi;
  double d = std::fmod(to - from, two_pi);
  if (d > pi) d -= two_pi;
  if (d <= -pi) d += two_pi;
  return d;
}

// The pictures loaded for a track, or null.
inline const track_picture* picture_for(const client_state* c, const track* t) {
  for (int i = 0; i < c->picture_count; ++i)
    if (c->pictures[i].t == t) return &c->pictures[i];
  return nullptr;
}

// The camera looks this many ticks of a car's travel ahead of it, at most
// look_ahead_px: where, from the car, in *x and *y.
constexpr double look_ahead_ticks = 30;
constexpr double look_ahead_px = 180;
inline void look_ahead(const car& c, double* x, double* y) {
  double ax = -std::cos(c.angle) * c.speed * look_ahead_ticks;
  double ay = -std::sin(c.angle) * c.speed * look_ahead_ticks;
  const double length = std::sqrt(ax * ax + ay * ay);
  if (length > look_ahead_px) {
    ax = ax * look_ahead_px / length;
    ay = ay * look_ahead_px / length;
  }
  *x = ax;
  *y = ay;
}

// The seam the player step uses: the client's network seam, with a look at
// every datagram that comes from the server (client/tap.cpp).
int tap_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length, IPaddress* sender);
bool tap_send(void* context, const uint8_t* data, size_t length, const IPaddress& to);

// The key source of the player step (client/keys.cpp): the keys of a race
// pass, and the driver's row made ready at a race's start.
bool client_keys(void* context, const track* raced, const car* car_now, SDL_Surface* fun,
                 int* keys);
void client_prepare(void* context, const track* raced, SDL_Surface* fun);
// Aims the F1 driver at the checkpoint ahead of the car, as it takes over.
void aim_driver_ahead(client_state* c);

#endif
