#include "tools/trackmaker/sprite.h"

#include <cstdlib>

namespace {

void box(image* img, int x0, int y0, int x1, int y1, rgba c) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) img->set(x, y, c);
}

struct paint {
  rgba body, dark, roof;
};

// Colour index 0 is the red car that the server's masks were made from.
const paint paints[car_colour_count] = {
    {{206, 34, 30, 255}, {140, 20, 18, 255}, {226, 60, 50, 255}},        // red
    {{36, 84, 200, 255}, {20, 50, 130, 255}, {70, 116, 226, 255}},       // blue
    {{36, 160, 60, 255}, {20, 100, 36, 255}, {70, 190, 90, 255}},        // green
    {{232, 200, 40, 255}, {160, 132, 20, 255}, {246, 222, 90, 255}},     // yellow
    {{236, 124, 28, 255}, {160, 80, 16, 255}, {250, 156, 70, 255}},      // orange
    {{128, 56, 180, 255}, {80, 30, 120, 255}, {160, 96, 210, 255}},      // purple
    {{40, 190, 210, 255}, {20, 120, 140, 255}, {90, 216, 230, 255}},     // cyan
    {{236, 236, 230, 255}, {150, 150, 146, 255}, {250, 250, 248, 255}},  // white
    {{50, 50, 56, 255}, {20, 20, 24, 255}, {84, 84, 92, 255}},           // black
    {{240, 120, 170, 255}, {170, 70, 110, 255}, {250, 160, 200, 255}},   // pink
    {{150, 220, 40, 255}, {96, 150, 20, 255}, {184, 240, 90, 255}},      // lime
    {{26, 36, 100, 255}, {14, 20, 60, 255}, {50, 64, 140, 255}},         // navy
    {{130, 82, 40, 255}, {84, 50, 22, 255}, {160, 110, 64, 255}},        // brown
    {{20, 128, 120, 255}, {10, 80, 74, 255}, {50, 160, 150, 255}},       // teal
    {{170, 176, 186, 255}, {110, 114, 122, 255}, {200, 206, 214, 255}},  // silver
    {{210, 40, 170, 255}, {140, 20, 110, 255}, {232, 90, 200, 255}},     // magenta
};

// The rear lamps sit on the last column of the body, x 27.
const int rear_x = 27;

}  // namespace

image make_car_sprite(int colour) {
  image car(car_sprite_size, car_sprite_size);
  const paint& p = paints[colour < 0 || colour >= car_colour_count ? 0 : colour];
  const rgba tyre{28, 28, 30, 255};
  const rgba glass{70, 96, 130, 255};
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
    for (int x = 2; x <= rear_x; ++x) {
      const int dx = x < 5 ? 5 - x : (x > 24 ? x - 24 : 0);
      const int dy = y < 11 ? 11 - y : (y > 18 ? y - 18 : 0);
      if (dx * dx + dy * dy > 10) continue;
      const bool edge = x == 2 || x == rear_x || y == 8 || y == 21 || dx * dx + dy * dy > 5;
      car.set(x, y, edge ? p.dark : p.body);
    }
  // Windscreen, roof and rear window.
  box(&car, 9, 11, 11, 18, glass);
  box(&car, 12, 11, 18, 18, p.roof);
  box(&car, 19, 11, 20, 18, glass);
  // Bonnet line and lamps: headlights at the front, rear lights behind.
  box(&car, 5, 14, 7, 15, p.dark);
  box(&car, 2, 10, 3, 11, lamp);
  box(&car, 2, 18, 3, 19, lamp);
  box(&car, rear_x, 10, rear_x, 11, rear);
  box(&car, rear_x, 18, rear_x, 19, rear);
  return car;
}

image make_brake_lights() {
  image lights(car_sprite_size, car_sprite_size);
  const rgba lit{255, 36, 24, 255};
  const rgba glow{255, 40, 20, 150};
  const rgba haze{255, 40, 20, 70};
  for (int top : {10, 18}) {
    box(&lights, rear_x - 1, top, rear_x, top + 1, lit);
    box(&lights, rear_x + 1, top, rear_x + 1, top + 1, glow);
    box(&lights, rear_x + 2, top, rear_x + 2, top + 1, haze);
  }
  return lights;
}

image make_reverse_lights() {
  image lights(car_sprite_size, car_sprite_size);
  const rgba lit{255, 255, 236, 255};
  const rgba glow{255, 255, 220, 140};
  for (int top : {12, 16}) {
    box(&lights, rear_x, top, rear_x, top + 1, lit);
    box(&lights, rear_x + 1, top, rear_x + 2, top + 1, glow);
  }
  return lights;
}
