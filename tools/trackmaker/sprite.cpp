#include "tools/trackmaker/sprite.h"

#include <cstdlib>

namespace {

void box(image* img, int x0, int y0, int x1, int y1, rgba c) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) img->set(x, y, c);
}

}  // namespace

image make_car_sprite() {
  image car(car_sprite_size, car_sprite_size);
  const rgba tyre{28, 28, 30, 255};
  const rgba body{206, 34, 30, 255};
  const rgba dark{140, 20, 18, 255};
  const rgba glass{70, 96, 130, 255};
  const rgba roof{226, 60, 50, 255};
  const rgba lamp{255, 244, 170, 255};
  const rgba rear{255, 60, 40, 255};

  // Wheels stick out a pixel on each side of the body.
  box(&car, 5, 7, 9, 9, tyre);
  box(&car, 5, 20, 9, 22, tyre);
  box(&car, 20, 7, 24, 9, tyre);
  box(&car, 20, 20, 24, 22, tyre);

  // Body from x 2 (front) to 27 (rear), rows 8..21, corners rounded, with a
  // darker outline.
  for (int y = 8; y <= 21; ++y)
    for (int x = 2; x <= 27; ++x) {
      const int dx = x < 5 ? 5 - x : (x > 24 ? x - 24 : 0);
      const int dy = y < 11 ? 11 - y : (y > 18 ? y - 18 : 0);
      if (dx * dx + dy * dy > 10) continue;
      const bool edge = x == 2 || x == 27 || y == 8 || y == 21 || dx * dx + dy * dy > 5;
      car.set(x, y, edge ? dark : body);
    }
  // Windscreen, roof and rear window.
  box(&car, 9, 11, 11, 18, glass);
  box(&car, 12, 11, 18, 18, roof);
  box(&car, 19, 11, 20, 18, glass);
  // Bonnet line and lamps: headlights at the front, rear lights behind.
  box(&car, 5, 14, 7, 15, dark);
  box(&car, 2, 10, 3, 11, lamp);
  box(&car, 2, 18, 3, 19, lamp);
  box(&car, 27, 10, 27, 11, rear);
  box(&car, 27, 18, 27, 19, rear);
  return car;
}
