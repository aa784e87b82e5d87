#include "viewer/view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/angle.h"
#include "core/font.h"
#include "core/sdl.h"

namespace {

rgba read_rgb(SDL_Surface* s, int x, int y) {
  rgba c{0, 0, 0, 255};
  SDL_GetRGB(getpixel(s, x, y), s->format, &c.r, &c.g, &c.b);
  return c;
}

// A colour per sector that changes a lot from one sector to the next.
rgba sector_color(int sector) {
  if (sector == 0) return rgba{255, 255, 255, 255};
  const double hue = std::fmod(sector * 0.38196601125, 1.0) * 6.0;
  const int i = int(hue);
  const double f = hue - i;
  const uint8_t up = uint8_t(60 + 195 * f), down = uint8_t(255 - 195 * f), lo = 60, hi = 255;
  switch (i % 6) {
    case 0:
      return rgba{hi, up, lo, 255};
    case 1:
      return rgba{down, hi, lo, 255};
    case 2:
      return rgba{lo, hi, up, 255};
    case 3:
      return rgba{lo, down, hi, 255};
    case 4:
      return rgba{up, lo, hi, 255};
    default:
      return rgba{hi, lo, down, 255};
  }
}

void dot(image* img, int x, int y, rgba c, int r) {
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      if (dx * dx + dy * dy <= r * r) img->set(x + dx, y + dy, c);
}

void line(image* img, double x0, double y0, double x1, double y1, rgba c) {
  const int steps = int(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
  for (int i = 0; i <= steps; ++i) {
    const double t = double(i) / steps;
    img->set(int(x0 + (x1 - x0) * t), int(y0 + (y1 - y0) * t), c);
  }
}

void circle(image* img, int cx, int cy, int r, rgba c) {
  for (int a = 0; a < 720; ++a) {
    const double t = a * pi / 360.0;
    img->set(int(std::lround(cx + r * std::cos(t))), int(std::lround(cy + r * std::sin(t))), c);
  }
}

// Text from the game's own font sheet, its transparent pixels left out,
// its white tinted.
void text(image* img, SDL_Surface* font, int x, int y, const char* s,
          rgba tint = rgba{255, 255, 255, 255}) {
  if (!font) return;
  for (; *s; ++s, x += font_cell_w) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (!font_has_glyph(c)) continue;
    const int fx = font_cell_x(c), fy = font_cell_y(c);
    for (int v = 0; v < font_cell_h; ++v)
      for (int u = 0; u < font_cell_w; ++u) {
        if (fx + u >= font->w || fy + v >= font->h) continue;
        rgba p{0, 0, 0, 0};
        SDL_GetRGBA(getpixel(font, fx + u, fy + v), font->format, &p.r, &p.g, &p.b, &p.a);
        p.r = uint8_t(p.r * tint.r / 255);
        p.g = uint8_t(p.g * tint.g / 255);
        p.b = uint8_t(p.b * tint.b / 255);
        if (p.a) img->blend(x + u, y + v, p, p.a);
      }
  }
}

}  // namespace

void view_text(image* img, SDL_Surface* font, int x, int y, const char* s, rgba tint) {
  text(img, font, x, y, s, tint);
}

image render_view(const char* track, const start_point& start, SDL_Surface* picture,
                  SDL_Surface* fun, SDL_Surface* font, const view_options& options,
                  std::string* report) {
  const int w = fun->w, h = fun->h;
  image img(w, h, rgba{0, 0, 0, 255});
  std::vector<int> sector(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const rgba f = read_rgb(fun, x, y);
      sector[size_t(y) * w + x] = f.r / 8;
      rgba base = f;
      if (!options.on_function_map && picture && x < picture->w && y < picture->h)
        base = read_rgb(picture, x, y);
      // Sectors as a tint, walls black.
      img.at(x, y) = base;
      img.blend(x, y, sector_color(f.r / 8), f.g == 0 ? 0 : 70);
      if (f.g == 0) img.at(x, y) = rgba{0, 0, 0, 255};
    }
  // Sector boundaries, and the start and finish zone's edge, in white.
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      const int s = sector[size_t(y) * w + x];
      if (s != sector[size_t(y) * w + x + 1] || s != sector[size_t(y + 1) * w + x])
        img.blend(x, y, rgba{255, 255, 255, 255}, 150);
    }

  // The checkpoints, their reach and their index.
  const checkpoint_set* row = options.row;
  if (!row) {
    const int32_t found = find_checkpoint_row(track);
    if (found >= 0) row = &db[found];
  }
  char buf[200];
  if (row) {
    const checkpoint_set& set = *row;
    for (int i = 0; set.list[i].x != -1; ++i) {
      circle(&img, set.list[i].x, set.list[i].y, 30, rgba{255, 230, 40, 255});
      dot(&img, set.list[i].x, set.list[i].y, rgba{255, 230, 40, 255}, 2);
      std::snprintf(buf, sizeof buf, "%d", i);
      text(&img, font, set.list[i].x + 6, set.list[i].y - 22, buf, rgba{255, 230, 40, 255});
    }
  }

  // The drive.
  car c = car_at_start(start);
  driver_state driver = driver_on(track, options.next_checkpoint);
  std::vector<tick_record> log;
  drive_limits limits;
  limits.laps = options.laps;
  limits.max_ticks = options.max_ticks;
  const drive_result r =
      row ? drive(track, fun, &c, &driver, limits, &log, options.row) : drive_result{};
  std::string out;
  std::snprintf(buf, sizeof buf, "%s: start %d %d %d, next checkpoint %d\n", track, start.x,
                start.y, start.angle, options.next_checkpoint);
  out += buf;
  double top_speed = 0;
  for (const tick_record& k : log) top_speed = std::max(top_speed, double(k.speed));
  if (top_speed <= 0) top_speed = 1;
  int stall = 0;
  int last_lap = 0;
  std::vector<int> seen(32, -1);
  for (size_t t = 0; t < log.size(); ++t) {
    const tick_record& k = log[t];
    const double nx = t + 1 < log.size() ? log[t + 1].x : c.x;
    const double ny = t + 1 < log.size() ? log[t + 1].y : c.y;
    // Slow is blue, the drive's top speed red.
    const double f = std::min(1.0, std::max(0.0, k.speed / top_speed));
    line(&img, k.x, k.y, nx, ny, rgba{uint8_t(255 * f), 40, uint8_t(255 * (1 - f)), 255});
    const int s = sector[size_t(int(k.y)) * w + int(k.x)];
    if (seen[s] < 0) {
      seen[s] = int(t);
      std::snprintf(buf, sizeof buf, "%d", s);
      text(&img, font, int(k.x) - 14, int(k.y) + 4, buf);
    }
    stall = k.speed < 0.01 ? stall + 1 : 0;
    if (stall == 101) {
      dot(&img, int(k.x), int(k.y), rgba{255, 0, 255, 255}, 6);
      std::snprintf(buf, sizeof buf, "tick %zu: stalled for 100 ticks at %.0f %.0f\n", t, k.x, k.y);
      out += buf;
    }
    if (k.lap_state == 1) {
      std::snprintf(buf, sizeof buf, "lap %d in %d ticks (tick %zu)\n", k.laps, int(t) - last_lap,
                    t);
      out += buf;
      last_lap = int(t);
      dot(&img, int(k.x), int(k.y), rgba{255, 255, 255, 255}, 4);
    } else if (k.lap_state != 0 && (t == 0 || log[t - 1].lap_state != k.lap_state)) {
      static const char* const what[] = {"", "", "lap abandoned", "sector skipped",
                                         "back in sequence"};
      // Reported once per run of ticks: the step keeps setting a skip while
      // the car stays ahead of its sector.
      std::snprintf(buf, sizeof buf, "tick %zu: %s at %.0f %.0f (sector %d)\n", t,
                    k.lap_state >= 2 && k.lap_state <= 4 ? what[k.lap_state] : "event", k.x, k.y,
                    s);
      out += buf;
      dot(&img, int(k.x), int(k.y), rgba{255, 0, 0, 255}, 6);
    }
  }
  std::snprintf(buf, sizeof buf, "%d laps in %d ticks, %d ticks blocked, longest stall %d%s\n",
                r.laps, r.ticks, r.blocked, r.max_stall,
                r.laps < options.laps ? " (stopped before the last lap)" : "");
  out += buf;

  // The start: the box a car covers, and its heading.
  const double a = start_angle_radians(start.angle);
  line(&img, start.x, start.y, start.x - 24 * std::cos(a), start.y - 24 * std::sin(a),
       rgba{255, 255, 255, 255});
  dot(&img, start.x, start.y, rgba{255, 255, 255, 255}, 3);

  std::snprintf(buf, sizeof buf, "%s  %d laps  %d ticks", track, r.laps, r.ticks);
  text(&img, font, 8, 8, buf);
  text(&img, font, 8, 27, "checkpoints", rgba{255, 230, 40, 255});
  text(&img, font, 128, 27, "sectors");
  text(&img, font, 208, 27, "slow", rgba{60, 60, 255, 255});
  std::snprintf(buf, sizeof buf, "fast (%.2f px/tick)", top_speed);
  text(&img, font, 258, 27, buf, rgba{255, 60, 60, 255});
  if (!options.subtitle.empty()) text(&img, font, 8, 46, options.subtitle.c_str());
  if (report) *report = out;
  return img;
}
