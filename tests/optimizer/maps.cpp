#include "tests/optimizer/maps.h"

#include <cmath>
#include <cstdio>

#include "core/angle.h"
#include "core/car.h"
#include "tests/support/support.h"

namespace optimizer_maps {

SDL_Surface* make_five_lap_strip() {
  using m = five_lap_strip;
  SDL_Surface* map = test_support::make_surface(m::width, m::height);
  if (!map) return nullptr;
  test_support::fill_rect(map, 0, 0, m::width, m::height, 0, 0, 0);
  const int strip_h = m::strip_bottom - m::strip_top;
  test_support::fill_rect(map, 0, m::strip_top, m::width, strip_h, 0, 254, 0);
  int right = m::laps_right;
  for (int lap = 0; lap < 5; ++lap) {
    for (int k = 1; k <= 32; ++k) {
      // Sector 32 would give 256, which wraps to 0 in a byte, so the finish stripe gets its 3
      // here.
      const uint8_t red = static_cast<uint8_t>(k <= 31 ? k * 8 : 3);
      right -= m::stripe_width;
      test_support::fill_rect(map, right, m::strip_top, m::stripe_width, strip_h, red, 254, 0);
    }
  }
  for (int k = 1; k <= 31; ++k)
    test_support::fill_rect(map, m::patch_x(k), 50, 1, 1, static_cast<uint8_t>(k * 8), 255, 0);
  return map;
}

SDL_Surface* make_ring() {
  SDL_Surface* map = test_support::make_surface(ring::size, ring::size);
  if (!map) return nullptr;
  const double middle = ring::size / 2.0;
  for (int y = 0; y < ring::size; ++y) {
    for (int x = 0; x < ring::size; ++x) {
      const double dx = x + 0.5 - middle, dy = y + 0.5 - middle;
      const double r = std::sqrt(dx * dx + dy * dy);
      uint8_t red = 0, green = 0;
      if (r >= 200 && r <= 300) {
        const double degrees = std::atan2(-dy, dx) * 180 / pi - 90;
        const int k =
            static_cast<int>(std::fmod(degrees + 360 + 360.0 / 64, 360.0) / (360.0 / 32)) % 32;
        red = static_cast<uint8_t>(k == 0 ? 3 : k * 8);
        green = 255;
      }
      test_support::fill_rect(map, x, y, 1, 1, red, green, 0);
    }
  }
  return map;
}

SDL_Surface* make_uniform_map(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  SDL_Surface* map = test_support::make_surface(width, height);
  if (map) test_support::fill_rect(map, 0, 0, width, height, r, g, b);
  return map;
}

void set_row0(const char* name, float tolerance, const std::vector<coord>& checkpoints) {
  std::snprintf(dummy, sizeof dummy, "%s", name);
  db[0].tolerance = tolerance;
  // Clearing first keeps a longer list from an earlier test from showing through behind a shorter
  // one.
  for (coord& c : dummy_list) c = coord{-1, -1};
  for (size_t i = 0; i < checkpoints.size() && i < 34; ++i) dummy_list[i] = checkpoints[i];
}

int32_t straight_lap_tick(SDL_Surface* fun, int start_x, int start_y, int laps, int32_t limit) {
  car c{};
  c.x = c.old_x = static_cast<float>(start_x);
  c.y = c.old_y = static_cast<float>(start_y);
  c.w = c.h = car_size;
  for (int32_t step = 1; step <= limit; ++step) {
    move_car(&c, KEY_ACCEL, fun);
    if (c.laps == laps) return step - 1;
  }
  return -1;
}

}  // namespace optimizer_maps
