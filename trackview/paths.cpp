#include "trackview/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/sdl.h"
#include "replay/replay.h"
#include "server/server.h"
#include "viewer/view.h"

namespace {

// A step longer than this is a jump (a new player in the slot, a push), not
// a path.
constexpr double longest_step_px = 24;

struct segment {
  float x0, y0, x1, y1;
  float speed;
};

void thick_line(image* img, double x0, double y0, double x1, double y1, rgba c) {
  const int steps = static_cast<int>(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const int x = static_cast<int>(x0 + (x1 - x0) * t), y = static_cast<int>(y0 + (y1 - y0) * t);
    img->set(x, y, c);
    img->set(x + 1, y, c);
    img->set(x, y + 1, c);
    img->set(x + 1, y + 1, c);
  }
}

}  // namespace

rgba speed_colour(double speed, double top) {
  double f = top > 0 ? std::fabs(speed) / top : 0;
  if (f > 1) f = 1;
  // blue, cyan, green, yellow, red
  const double stops[5][3] = {
      {40, 60, 255}, {0, 220, 255}, {40, 230, 40}, {255, 230, 0}, {255, 30, 20}};
  const double at = f * 4;
  const int i = at >= 4 ? 3 : static_cast<int>(at);
  const double k = at - i;
  auto mix = [&](int channel) {
    return static_cast<uint8_t>(stops[i][channel] +
                                (stops[i + 1][channel] - stops[i][channel]) * k);
  };
  return rgba{mix(0), mix(1), mix(2), 255};
}

bool render_record_paths(const record_file& record, track* ring, SDL_Surface* picture,
                         SDL_Surface* font, image* out, paths_summary* summary,
                         std::string* error) {
  replay_run* run = replay_open(record, ring, error);
  if (run == nullptr) return false;
  const server_state* s = replay_server(run);
  std::vector<segment> segments;
  bool had[record_slots] = {};
  float last_x[record_slots] = {}, last_y[record_slots] = {};
  uint32_t seen = 0;
  *summary = paths_summary{};
  for (bool more = true; more;) {
    const bool racing = s->stage == server_racing;
    more = replay_step(run);
    if (!racing) continue;
    ++summary->ticks;
    for (int i = 0; i < record_slots; ++i) {
      const client& c = s->clients[i];
      if (!c.active || c.car.laps < 0) {
        had[i] = false;
        continue;
      }
      seen |= 1u << i;
      const float x = c.car.x, y = c.car.y;
      if (had[i]) {
        const double dx = x - last_x[i], dy = y - last_y[i];
        if (dx * dx + dy * dy <= longest_step_px * longest_step_px && (dx != 0 || dy != 0)) {
          segments.push_back(segment{last_x[i], last_y[i], x, y, std::fabs(c.car.speed)});
          if (std::fabs(c.car.speed) > summary->top_speed)
            summary->top_speed = std::fabs(c.car.speed);
        }
      }
      had[i] = true;
      last_x[i] = x;
      last_y[i] = y;
    }
  }
  replay_close(run);
  for (uint32_t m = seen; m; m &= m - 1) ++summary->cars;

  // The track dimmed, the paths slow first so that fast ones lie on top.
  const int w = picture->w, h = picture->h;
  *out = image(w, h, rgba{0, 0, 0, 255});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      rgba c{0, 0, 0, 255};
      SDL_GetRGB(getpixel(picture, x, y), picture->format, &c.r, &c.g, &c.b);
      c.r = static_cast<uint8_t>(c.r * 2 / 5);
      c.g = static_cast<uint8_t>(c.g * 2 / 5);
      c.b = static_cast<uint8_t>(c.b * 2 / 5);
      out->at(x, y) = c;
    }
  const double top = summary->top_speed;
  std::vector<const segment*> order;
  order.reserve(segments.size());
  for (const segment& g : segments) order.push_back(&g);
  std::stable_sort(order.begin(), order.end(),
                   [](const segment* a, const segment* b) { return a->speed < b->speed; });
  for (const segment* g : order)
    thick_line(out, g->x0, g->y0, g->x1, g->y1, speed_colour(g->speed, top));

  // The scale and the title, in the top left corner.
  const int left = 12, bar_top = 36, bar_w = 256, bar_h = 12;
  for (int y = 4; y < bar_top + bar_h + 26 && y < h; ++y)
    for (int x = 4; x < left + bar_w + 130 && x < w; ++x) out->blend(x, y, rgba{0, 0, 0, 255}, 170);
  for (int x = 0; x < bar_w; ++x)
    for (int y = 0; y < bar_h; ++y)
      out->set(left + x, bar_top + y, speed_colour(top * x / (bar_w - 1), top));
  char line[200];
  std::snprintf(line, sizeof line, "%.40s: %d cars, %d ticks", record.head.track, summary->cars,
                summary->ticks);
  view_text(out, font, left, 10, line);
  view_text(out, font, left, bar_top + bar_h + 4, "0");
  std::snprintf(line, sizeof line, "%.2f px a tick", top);
  view_text(out, font, left + bar_w - 40, bar_top + bar_h + 4, line);
  return true;
}
