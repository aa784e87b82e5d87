#include "tools/trackmaker/picture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/angle.h"
#include "tools/trackmaker/build.h"

namespace {

// The colours of one theme. What field_alt stands for depends on the theme: trees in the park,
// house blocks in the city, the sea on the beach.
struct palette {
  rgba field, field_alt;  // the ground, and a second tone for its pattern
  rgba verge;
  rgba runoff;  // where the ground slows the car
  rgba road;
  rgba line;  // road edge markings
  int grain;  // amplitude of the road's texture
};

// clang-format off
palette palette_of(theme look) {
  switch (look) {
    case theme::meadow:
      return {{86, 150, 62, 255}, {70, 132, 52, 255}, {120, 110, 70, 255}, {196, 178, 128, 255},
              {96, 96, 100, 255}, {236, 236, 236, 255}, 10};
    case theme::park:
      return {{74, 140, 70, 255}, {40, 96, 44, 255}, {110, 100, 66, 255}, {190, 170, 120, 255},
              {92, 92, 96, 255}, {240, 240, 240, 255}, 10};
    case theme::city:
      return {{150, 150, 146, 255}, {118, 112, 108, 255}, {170, 170, 164, 255}, {196, 186, 150, 255},
              {64, 64, 70, 255}, {236, 210, 60, 255}, 6};
    case theme::desert:
      return {{222, 190, 130, 255}, {204, 168, 108, 255}, {196, 160, 104, 255}, {236, 214, 168, 255},
              {128, 108, 88, 255}, {244, 236, 220, 255}, 8};
    case theme::circuit:
      return {{80, 154, 64, 255}, {92, 166, 72, 255}, {210, 40, 40, 255}, {200, 184, 140, 255},
              {84, 84, 88, 255}, {246, 246, 246, 255}, 6};
    case theme::mountain:
      return {{120, 132, 100, 255}, {132, 128, 120, 255}, {140, 130, 110, 255}, {180, 176, 166, 255},
              {90, 88, 90, 255}, {230, 230, 230, 255}, 14};
    case theme::network:
      return {{20, 30, 60, 255}, {40, 110, 160, 255}, {40, 50, 90, 255}, {70, 60, 110, 255},
              {54, 58, 72, 255}, {90, 220, 250, 255}, 4};
    case theme::snow:
      return {{236, 240, 246, 255}, {214, 224, 238, 255}, {206, 216, 232, 255}, {188, 204, 226, 255},
              {150, 176, 206, 255}, {255, 255, 255, 255}, 6};
    case theme::kart:
      return {{110, 112, 110, 255}, {96, 98, 96, 255}, {200, 40, 40, 255}, {170, 160, 140, 255},
              {60, 60, 64, 255}, {240, 240, 240, 255}, 6};
    case theme::beach:
      return {{232, 210, 150, 255}, {70, 150, 200, 255}, {210, 190, 136, 255}, {240, 224, 180, 255},
              {110, 104, 100, 255}, {250, 250, 250, 255}, 8};
  }
  return {};
}
// clang-format on

// Value noise at the given cell size, 0..1, smooth between cells.
double smooth_noise(int x, int y, int cell, int seed) {
  // x and y must not be negative, since / and % round toward zero and the pattern would mirror
  // there. With cell 24, x = 30 lies in cell 1 at fx = 0.25.
  const int cx = x / cell, cy = y / cell;
  const double fx = double(x % cell) / cell, fy = double(y % cell) / cell;
  auto v = [&](int i, int j) { return pixel_hash(i, j, seed) / 255.0; };
  // The curve 3f^2 - 2f^3 is flat at 0 and 1, so no creases show along the cell borders; 0.25
  // becomes about 0.16.
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = v(cx, cy) * (1 - sx) + v(cx + 1, cy) * sx;
  const double bottom = v(cx, cy + 1) * (1 - sx) + v(cx + 1, cy + 1) * sx;
  return top * (1 - sy) + bottom * sy;
}

rgba mix(rgba a, rgba b, double t) {
  // Callers rely on this clamp: they pass plain ramps that run below 0 or above 1.
  t = std::min(1.0, std::max(0.0, t));
  return rgba{uint8_t(std::lround(a.r + (b.r - a.r) * t)),
              uint8_t(std::lround(a.g + (b.g - a.g) * t)),
              uint8_t(std::lround(a.b + (b.b - a.b) * t)), 255};
}

rgba shade(rgba c, int delta) {
  auto clamp = [](int v) { return uint8_t(std::min(255, std::max(0, v))); };
  return rgba{clamp(c.r + delta), clamp(c.g + delta), clamp(c.b + delta), 255};
}

// The ground with its theme's pattern, before any road.
rgba field_color(theme look, const palette& p, int x, int y) {
  // The broad noise that several themes share; the other seeds below keep tree clumps and rocks
  // from following it.
  const double n = smooth_noise(x, y, 24, 11);
  switch (look) {
    case theme::park: {
      // Clumps of trees.
      const double t = smooth_noise(x, y, 18, 23);
      // The brightening starts at 0 on the rim of a clump and grows to at most 16 in its middle.
      if (t > 0.72) return shade(p.field_alt, int((t - 0.72) * 60));
      return mix(p.field, p.field_alt, n * 0.3);
    }
    case theme::city: {
      // Blocks of houses between streets.
      const int bx = x % 64, by = y % 48;
      if (bx > 6 && bx < 58 && by > 6 && by < 42) {
        // Hashing the block's number rather than the pixel gives a whole block one tone, shifted
        // by -20 to 19.
        const int h = pixel_hash(x / 64, y / 48, 5);
        return shade(p.field_alt, h % 40 - 20);
      }
      return p.field;
    }
    case theme::desert: {
      // The noise bends the phase of the sine, so the dune ridges wander instead of running
      // straight.
      const double dune = 0.5 + 0.5 * std::sin((x * 0.02 + y * 0.05) + 6 * n);
      return mix(p.field, p.field_alt, dune * 0.6);
    }
    case theme::circuit:
      // Mown stripes.
      return ((x + y / 2) / 32) % 2 ? p.field : p.field_alt;
    case theme::mountain: {
      const double rock = smooth_noise(x, y, 40, 31);
      // Rock fades in above 0.6 and is at full strength from 0.85 on, where mix clamps.
      return rock > 0.6 ? mix(p.field, p.field_alt, (rock - 0.6) * 4)
                        : mix(p.field, p.field_alt, n * 0.2);
    }
    case theme::network:
      if (x % 32 == 0 || y % 32 == 0) return mix(p.field, p.field_alt, 0.35);
      return p.field;
    case theme::snow:
      return mix(p.field, p.field_alt, n * 0.7);
    case theme::kart:
      return mix(p.field, p.field_alt, n * 0.5);
    case theme::beach: {
      // The sea toward the top of the map, sand elsewhere.
      const double shore = 150 + 40 * std::sin(x * 0.012) + 30 * n;
      if (y < shore - 12) return mix(p.field_alt, rgba{40, 110, 170, 255}, (shore - y) / 200.0);
      // A band of foam 12 pixels deep, between the water above and the sand below.
      if (y < shore) return rgba{236, 240, 236, 255};
      return mix(p.field, shade(p.field, -14), n);
    }
    case theme::meadow:
      return mix(p.field, p.field_alt, n);
  }
  return p.field;
}

}  // namespace

int pixel_hash(int x, int y, int seed) {
  // Unsigned arithmetic wraps on overflow, which is well defined, where the same products in int
  // would not be.
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return int((h ^ (h >> 16)) & 0xff);
}

namespace {

// The ground's slowness (255 - grip), blurred so that the edges of run-off
// and patches fade in over a few pixels in the picture.
std::vector<float> soft_slowness(const std::vector<uint8_t>& ground) {
  // The blur averages a window of 2 * r + 1 = 13 pixels, first along rows and then along columns,
  // which together make a 13 x 13 square. A running sum keeps the cost per pixel independent of r.
  const int r = 6;
  std::vector<float> a(ground.size()), b(ground.size());
  for (size_t i = 0; i < ground.size(); ++i) a[i] = float(255 - ground[i]);
  for (int pass = 0; pass < 2; ++pass) {
    const bool rows = pass == 0;
    const int n = rows ? map_width : map_height, lines = rows ? map_height : map_width;
    for (int l = 0; l < lines; ++l) {
      auto idx = [&](int k) {
        return rows ? size_t(l) * map_width + k : size_t(k) * map_width + l;
      };
      double sum = 0;
      int count = 0;
      // The window at k = 0 holds only pixels 0 to 6. Dividing by count instead of 13 keeps the
      // map border from looking faster than it is.
      for (int k = 0; k < std::min(n, r + 1); ++k, ++count) sum += a[idx(k)];
      for (int k = 0; k < n; ++k) {
        b[idx(k)] = float(sum / count);
        // The mean for k is already stored, so the window can now move on to k + 1: the pixel
        // entering is added and the one leaving is taken away, each only if it lies on the map.
        if (k + r + 1 < n) {
          sum += a[idx(k + r + 1)];
          ++count;
        }
        if (k - r >= 0) {
          sum -= a[idx(k - r)];
          --count;
        }
      }
    }
    // The column pass must read the result of the row pass; after the second swap the final values
    // are in a again.
    a.swap(b);
  }
  return a;
}

}  // namespace

image draw_picture(const track_build& t) {
  const theme look = t.recipe->look;
  const palette p = palette_of(look);
  image img(map_width, map_height, rgba{0, 0, 0, 255});
  const std::vector<float> slow = soft_slowness(t.ground);
  for (int y = 0; y < map_height; ++y)
    for (int x = 0; x < map_width; ++x) {
      const size_t i = size_t(y) * map_width + x;
      const double e = t.edge[i];  // > 0 on the road
      rgba c = field_color(look, p, x, y);
      if (slow[i] > 0.01f) {
        // Run-off: the slower the ground, the more gravel shows.
        c = mix(c, shade(p.runoff, int((smooth_noise(x, y, 4, 3) - 0.5) * 16)), slow[i] / 30.0);
      }
      if (e > -8) c = mix(c, p.verge, (e + 8) / 4.0);
      if (e > -1) {
        rgba road = p.road;
        if (slow[i] > 0.01f) road = mix(road, p.runoff, slow[i] / 90.0);
        road = shade(road, int((smooth_noise(x, y, 5, 17) - 0.5) * p.grain));
        if (e > 1.0 && e < 4.0) road = p.line;
        c = mix(c, road, e + 1.0);
      }
      img.at(x, y) = c;
    }

  // Finish line across the road where the second lap of the line is counted.
  if (t.finish_tick > 0 && size_t(t.finish_tick + 1) < t.line.size()) {
    const tick_record& a = t.line[t.finish_tick];
    const tick_record& b = t.line[t.finish_tick + 1];
    double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len > 0) {
      dx /= len;
      dy /= len;
      for (int v = -road_half_width - 2; v <= road_half_width + 2; ++v)
        for (int u = -6; u <= 6; ++u) {
          const int x = int(std::lround(a.x + u * dx - v * dy));
          const int y = int(std::lround(a.y + u * dy + v * dx));
          if (!img.inside(x, y) || !t.road[size_t(y) * map_width + x]) continue;
          const bool white = (((u + 6) / 4) + ((v + 60) / 4)) % 2 == 0;
          img.at(x, y) = white ? rgba{250, 250, 250, 255} : rgba{24, 24, 24, 255};
        }
    }
  }

  // The start box: one car length behind and ahead of the start point.
  {
    const double a = t.start.angle * pi / 180.0;
    const double fx = -std::cos(a), fy = -std::sin(a);  // forward
    for (int u = -17; u <= 17; ++u)
      for (int v = -11; v <= 11; ++v) {
        const bool border = std::abs(u) >= 16 || std::abs(v) >= 10;
        if (!border) continue;
        const int x = int(std::lround(t.start.x + u * fx - v * fy));
        const int y = int(std::lround(t.start.y + u * fy + v * fx));
        img.set(x, y, p.line);
      }
  }

  // A barrier of tyres along the border of the map, which stops a car.
  for (int y = 0; y < map_height; ++y)
    for (int x = 0; x < map_width; ++x) {
      const int d = std::min(std::min(x, map_width - 1 - x), std::min(y, map_height - 1 - y));
      if (d >= 5) continue;
      const int along = (x < 5 || x > map_width - 6) ? y : x;
      const bool red = (along / 10) % 2 == 0;
      rgba c = red ? rgba{200, 30, 30, 255} : rgba{240, 240, 240, 255};
      if (d == 4) c = rgba{30, 30, 30, 255};
      img.at(x, y) = c;
    }
  return img;
}
