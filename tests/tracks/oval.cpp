#include "tests/tracks/oval.h"

#include <cmath>
#include <cstdint>

#include "core/angle.h"
#include "tests/support/support.h"

namespace oval {

namespace {

constexpr double middle_x = width / 2.0, middle_y = height / 2.0;

// 0 inside the inner ellipse, 1 on the road, 2 outside the outer one.
int ring_of(double dx, double dy) {
  const double inner = (dx * dx) / (190.0 * 190.0) + (dy * dy) / (110.0 * 110.0);
  const double outer = (dx * dx) / (300.0 * 300.0) + (dy * dy) / (210.0 * 210.0);
  if (inner < 1) return 0;
  return outer <= 1 ? 1 : 2;
}

// The wedge of a point, counter-clockwise on the screen from the top one.
int wedge_of(double dx, double dy) {
  const double degrees = std::atan2(-dy, dx) * 180 / pi - 90;
  return static_cast<int>(std::fmod(degrees + 720 + 360.0 / 64, 360.0) / (360.0 / 32)) % 32;
}

SDL_Surface* draw(bool picture) {
  SDL_Surface* s = test_support::make_surface(width, height);
  if (!s) return nullptr;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x + 0.5 - middle_x, dy = y + 0.5 - middle_y;
      const bool road = ring_of(dx, dy) == 1;
      const int k = wedge_of(dx, dy);
      if (picture) {
        // Asphalt with a chequered line across the start zone; grass.
        const bool line = road && k == 0 && ((x / 6 + y / 6) % 2 == 0);
        if (road)
          test_support::fill_rect(s, x, y, 1, 1, line ? 240 : 90, line ? 240 : 90, line ? 240 : 95);
        else
          test_support::fill_rect(s, x, y, 1, 1, 40, 140, 50);
      } else if (road) {
        test_support::fill_rect(s, x, y, 1, 1, static_cast<uint8_t>(k == 0 ? 3 : k * 8), 255, 0);
      } else {
        test_support::fill_rect(s, x, y, 1, 1, 0, 60, 0);
      }
    }
  }
  return s;
}

}  // namespace

int wedge_at(int x, int y, double* across) {
  const double dx = x + 0.5 - middle_x, dy = y + 0.5 - middle_y;
  if (ring_of(dx, dy) != 1) return -1;
  const double degrees = std::atan2(-dy, dx) * 180 / pi - 90;
  const double turn = std::fmod(degrees + 720 + 360.0 / 64, 360.0) / (360.0 / 32);
  *across = turn - std::floor(turn);
  return static_cast<int>(turn) % 32;
}

SDL_Surface* make_function_map() { return draw(false); }
SDL_Surface* make_picture() { return draw(true); }

}  // namespace oval
