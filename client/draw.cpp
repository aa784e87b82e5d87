#include "client/draw.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/sdl.h"

namespace {

const int glyph_w = 10;
const int glyph_h = 19;
const int band_height = 23;
const int panel_w = 640;
const int panel_h = 360;
const int scratch_chars = 48;
// Pixels between the own car's centre and the foot of its arrow.
const int own_marker_gap = 20;
// The colour of the scratch surface that the enlarged text leaves out.
const Uint32 key_colour = 0xff00ff;

SDL_Surface* make_box(int w, int h, Uint8 alpha) {
  SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xff0000, 0xff00, 0xff, 0);
  if (s == nullptr) return nullptr;
  SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 8, 10, 16));
  SDL_SetAlpha(s, SDL_SRCALPHA, alpha);
  return s;
}

void blit_at(SDL_Surface* from, SDL_Surface* to, int x, int y) {
  SDL_Rect at;
  at.x = static_cast<Sint16>(x);
  at.y = static_cast<Sint16>(y);
  at.w = at.h = 0;
  SDL_BlitSurface(from, nullptr, to, &at);
}

int text_width(const char* text) { return static_cast<int>(std::strlen(text)) * glyph_w; }

void print_centred(SDL_Surface* screen, int y, const char* text) {
  print(screen, (screen_width - text_width(text)) / 2, y, text);
}

// The text drawn `scale` times larger, centred on x; each dot of the font
// becomes a square.
void print_big(SDL_Surface* screen, display_kit* kit, int centre_x, int y, const char* text,
               int scale) {
  SDL_Surface* s = kit->scratch;
  SDL_FillRect(s, nullptr, key_colour);
  char cut[scratch_chars + 1];
  std::snprintf(cut, sizeof cut, "%s", text);
  print(s, 0, 0, cut);
  const int w = text_width(cut);
  const int left = centre_x - w * scale / 2;
  for (int py = 0; py < glyph_h; ++py)
    for (int px = 0; px < w; ++px) {
      const Uint32 raw = getpixel(s, px, py);
      if (raw == key_colour) continue;
      Uint8 r, g, b;
      SDL_GetRGB(raw, s->format, &r, &g, &b);
      SDL_Rect dot;
      dot.x = static_cast<Sint16>(left + px * scale);
      dot.y = static_cast<Sint16>(y + py * scale);
      dot.w = dot.h = static_cast<Uint16>(scale);
      SDL_FillRect(screen, &dot, SDL_MapRGB(screen->format, r, g, b));
    }
}

void draw_track(SDL_Surface* screen, const client_view* view) {
  if (view->picture != nullptr) {
    blit_at(view->picture, screen, 0, 0);
  } else {
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0));
  }
}

void draw_one(SDL_Surface* screen, display_kit* kit, const car_view& c) {
  draw_car(screen, &kit->sprites, c.x, c.y, c.angle, c.colour, c.braking, c.reversing);
}

void draw_cars(SDL_Surface* screen, display_kit* kit, const client_view* view) {
  for (int i = 0; i < view->other_count && i < max_other_cars; ++i)
    draw_one(screen, kit, view->others[i]);
  // The player's own car on top, with a small white arrow above it to find
  // it among the others.
  if (!view->own_shown) return;
  draw_one(screen, kit, view->own);
  const Uint32 white = SDL_MapRGB(screen->format, 255, 255, 255);
  const Uint32 dark = SDL_MapRGB(screen->format, 20, 20, 20);
  for (int row = 0; row < 5; ++row) {
    const int half = 4 - row;
    SDL_Rect line;
    line.x = static_cast<Sint16>(view->own.x - half - 1);
    line.y = static_cast<Sint16>(view->own.y - own_marker_gap - 5 + row);
    line.w = static_cast<Uint16>(2 * half + 3);
    line.h = 1;
    SDL_FillRect(screen, &line, dark);
    line.x = static_cast<Sint16>(line.x + 1);
    line.w = static_cast<Uint16>(line.w - 2);
    if (line.w > 0) SDL_FillRect(screen, &line, white);
  }
}

void draw_head_up(SDL_Surface* screen, display_kit* kit, const client_view* view) {
  blit_at(kit->band, screen, 0, 0);
  char line[160];
  format_head_up(view, line, sizeof line);
  print(screen, 8, 2, line);
}

void draw_ranking(SDL_Surface* screen, display_kit* kit, const client_view* view) {
  const int left = (screen_width - panel_w) / 2, top = (screen_height - panel_h) / 2;
  blit_at(kit->panel, screen, left, top);
  print_big(screen, kit, screen_width / 2, top + 14, "Ranking", 2);
  for (int i = 0; i < view->ranking_count && i < max_ranking; ++i) {
    const int y = top + 70 + i * 28;
    draw_car(screen, &kit->sprites, left + 46, y + glyph_h / 2, 0, view->ranking[i].colour, false,
             false);
    char line[112];
    format_ranking_line(view, i, line, sizeof line);
    print(screen, left + 76, y, line);
  }
  if (view->ranking_count == 0) print_centred(screen, top + 70, "nobody finished");
}

void draw_message(SDL_Surface* screen, display_kit* kit, const client_view* view) {
  SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0));
  if (view->message)
    print_big(screen, kit, screen_width / 2, screen_height / 2 - 60, view->message, 2);
  if (view->detail) print_centred(screen, screen_height / 2 + 10, view->detail);
}

}  // namespace

bool make_display_kit(display_kit* kit) {
  *kit = display_kit{};
  if (!load_car_sprites(&kit->sprites)) return false;
  kit->band = make_box(screen_width, band_height, 170);
  kit->panel = make_box(panel_w, panel_h, 200);
  kit->scratch = SDL_CreateRGBSurface(SDL_SWSURFACE, scratch_chars * glyph_w, glyph_h, 32, 0xff0000,
                                      0xff00, 0xff, 0);
  if (!kit->band || !kit->panel || !kit->scratch) {
    std::fprintf(stderr, "CreateRGBSurface failed: %s\n", SDL_GetError());
    free_display_kit(kit);
    return false;
  }
  return true;
}

void free_display_kit(display_kit* kit) {
  free_car_sprites(&kit->sprites);
  for (SDL_Surface** s : {&kit->band, &kit->panel, &kit->scratch}) {
    if (*s) SDL_FreeSurface(*s);
    *s = nullptr;
  }
}

void format_race_time(uint32_t ms, char* text, size_t size) {
  const uint32_t cs = ms / 10;
  std::snprintf(text, size, "%u:%02u.%02u", cs / 6000, cs / 100 % 60, cs % 100);
}

void format_head_up(const client_view* view, char* line, size_t size) {
  size_t used = 0;
  auto add = [&](const char* format, auto... values) {
    if (used + 1 >= size) return;
    const int n = std::snprintf(line + used, size - used, format, values...);
    if (n > 0)
      used += static_cast<size_t>(n) < size - used ? static_cast<size_t>(n) : size - used - 1;
  };
  char clock[16];
  format_race_time(view->race_ms, clock, sizeof clock);
  add("%.20s   laps %d   %s", view->title ? view->title : "", view->laps, clock);
  if (view->last_lap_ms > 0) {
    char last[16], best[16];
    format_race_time(view->last_lap_ms, last, sizeof last);
    format_race_time(view->best_lap_ms, best, sizeof best);
    add("   last %s   best %s", last, best);
    if (view->split_shown) {
      const uint32_t off =
          static_cast<uint32_t>(view->split_ms < 0 ? -view->split_ms : view->split_ms);
      add(" (%c%u.%02u)", view->split_ms < 0 ? '-' : '+', off / 1000, off / 10 % 100);
    }
  }
  if (view->position > 0) {
    add("   position %d of %d", view->position, view->field_size);
  } else {
    add("   %d %s", view->other_count, view->other_count == 1 ? "other player" : "other players");
  }
  if (view->driver) add("   F1: driver drives");
  if (view->no_driver) add("   F1: no driver for this track");
}

void format_ranking_line(const client_view* view, int index, char* line, size_t size) {
  const ranking_line& r = view->ranking[index];
  char time[16] = "";
  if (r.own) format_race_time(view->own_time_ms, time, sizeof time);
  std::snprintf(line, size, "%2d. %-24.24s %3d %s  %s%s", index + 1, r.name, r.laps,
                r.laps == 1 ? "lap " : "laps", r.own ? "you, " : "", time);
}

void draw_frame(SDL_Surface* screen, display_kit* kit, const client_view* view) {
  switch (view->mode) {
    case view_waiting:
    case view_silent:
      draw_message(screen, kit, view);
      return;
    case view_countdown: {
      draw_track(screen, view);
      draw_cars(screen, kit, view);
      draw_head_up(screen, kit, view);
      char digits[16];
      std::snprintf(digits, sizeof digits, "%d", view->countdown);
      print_big(screen, kit, screen_width / 2, screen_height / 2 - 80, digits, 8);
      return;
    }
    case view_race:
      draw_track(screen, view);
      draw_cars(screen, kit, view);
      draw_head_up(screen, kit, view);
      return;
    case view_ranking:
      draw_track(screen, view);
      draw_cars(screen, kit, view);
      draw_head_up(screen, kit, view);
      draw_ranking(screen, kit, view);
      return;
  }
}
