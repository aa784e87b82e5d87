#include "tests/bot/first_map.h"

#include <utility>
#include <vector>

#include "core/car.h"
#include "driver/checkpoint_driver.h"
#include "tests/support/support.h"

namespace {
const int first_sector_tick = 60, ticks_per_sector = 6, sector_radius = 40;
}  // namespace

SDL_Surface* make_lap_map(const lap_start& start, int width, int height) {
  SDL_Surface* map = test_support::make_surface(width, height);
  test_support::fill_rect(map, 0, 0, width, height, 0, 255, 0);

  car c{};
  c.x = c.old_x = static_cast<float>(start.x);
  c.y = c.old_y = static_cast<float>(start.y);
  c.angle = start_angle_radians(start.angle);
  c.w = c.h = car_size;
  driver_state driver;
  const int last_tick = first_sector_tick + 31 * ticks_per_sector - 1;
  std::vector<std::pair<int, int>> path;
  for (int tick = 0; tick <= last_tick; ++tick) {
    move_car(&c, driver_keys(&driver, start.track, &c, map), map);
    path.emplace_back(static_cast<int>(c.x), static_cast<int>(c.y));
  }
  // Discs painted from the last tick back to the first, so that each pixel
  // takes the lowest sector near it: along the path the sector under the car
  // rises one at a time.
  for (int tick = last_tick; tick >= first_sector_tick; --tick) {
    const int sector = 1 + (tick - first_sector_tick) / ticks_per_sector;
    const int cx = path[tick].first, cy = path[tick].second;
    for (int dy = -sector_radius; dy <= sector_radius; ++dy)
      for (int dx = -sector_radius; dx <= sector_radius; ++dx)
        if (dx * dx + dy * dy <= sector_radius * sector_radius)
          test_support::fill_rect(map, cx + dx, cy + dy, 1, 1, static_cast<uint8_t>(sector * 8),
                                  255, 0);
  }
  return map;
}
