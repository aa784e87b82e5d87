#include "client/draw.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/font.h"
#include "core/sdl.h"

namespace {

const int glyph_w = font_cell_w;
const int glyph_h = font_cell_h;
const int band_height = 23;
const int panel_w = 640;
const int panel_h = 360;
// Enlarged text is cut to this many bytes; 48 cells of 10 pixels make the scratch surface 480
// wide, which at scale 2 is 960 and still fits the 1024 pixel screen.
const int scratch_chars = 48;
// Pixels between the own car's centre and the foot of its arrow.
const int own_marker_gap = 20;
// The colour of the scratch surface that the enlarged text leaves out.
const Uint32 key_colour = 0xff00ff;

// The masks give the surface no alpha channel, so the one alpha set here applies to the whole box
// when it is blitted: 0 would be invisible, 255 solid. Null on failure; the caller frees the
// result.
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
  // Wipes the text of the previous call. The raw value needs no SDL_MapRGB because the scratch
  // masks are plain 0xRRGGBB, and the comparison below relies on that same value.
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
  SDL_Surface* p = view->picture;
  // Black around a picture that does not fill the screen.
  if (p == nullptr || view->view_x < 0 || view->view_y < 0 || p->w - view->view_x < screen->w ||
      p->h - view->view_y < screen->h)
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0));
  if (p != nullptr) blit_at(p, screen, -view->view_x, -view->view_y);
}

void draw_one(SDL_Surface* screen, display_kit* kit, const client_view* view, const car_view& c) {
  draw_car(screen, &kit->sprites, c.x - view->view_x, c.y - view->view_y, c.angle, c.colour,
           c.braking, c.reversing);
}

void fill(SDL_Surface* screen, int x, int y, int w, int h, Uint32 colour) {
  if (w <= 0 || h <= 0) return;
  SDL_Rect r;
  r.x = static_cast<Sint16>(x);
  r.y = static_cast<Sint16>(y);
  r.w = static_cast<Uint16>(w);
  r.h = static_cast<Uint16>(h);
  SDL_FillRect(screen, &r, colour);
}

// The small map in the bottom right corner: the track, a dot for every car
// (the own one white and larger), and the frame of what the screen shows.
void draw_minimap(SDL_Surface* screen, const client_view* view) {
  SDL_Surface* m = view->minimap;
  if (m == nullptr || view->picture == nullptr) return;
  const int pw = view->picture->w, ph = view->picture->h;
  // In the bottom right corner, or the top right one when the own car is
  // under it there.
  const int left = screen->w - m->w - 10;
  int top = screen->h - m->h - band_height - 8;
  const int car_x = view->own.x - view->view_x, car_y = view->own.y - view->view_y;
  if (view->own_shown && car_x > left - turned_size && car_y > top - turned_size)
    top = band_height + 10;
  const Uint32 white = SDL_MapRGB(screen->format, 255, 255, 255);
  const Uint32 dark = SDL_MapRGB(screen->format, 20, 20, 20);
  fill(screen, left - 2, top - 2, m->w + 4, m->h + 4, dark);
  blit_at(m, screen, left, top);
  SDL_Rect inside;
  inside.x = static_cast<Sint16>(left);
  inside.y = static_cast<Sint16>(top);
  inside.w = static_cast<Uint16>(m->w);
  inside.h = static_cast<Uint16>(m->h);
  SDL_SetClipRect(screen, &inside);
  auto at_x = [&](int x) { return left + x * m->w / pw; };
  auto at_y = [&](int y) { return top + y * m->h / ph; };
  const Uint32 yellow = SDL_MapRGB(screen->format, 255, 220, 40);
  for (int i = 0; i < view->other_count && i < max_other_cars; ++i)
    fill(screen, at_x(view->others[i].x) - 1, at_y(view->others[i].y) - 1, 3, 3, yellow);
  // The screen's frame, clipped to the map.
  const int x0 = at_x(view->view_x), y0 = at_y(view->view_y);
  const int x1 = at_x(view->view_x + screen->w) - 1, y1 = at_y(view->view_y + screen->h) - 1;
  fill(screen, x0, y0, x1 - x0 + 1, 1, white);
  fill(screen, x0, y1, x1 - x0 + 1, 1, white);
  fill(screen, x0, y0, 1, y1 - y0 + 1, white);
  fill(screen, x1, y0, 1, y1 - y0 + 1, white);
  if (view->own_shown) {
    fill(screen, at_x(view->own.x) - 3, at_y(view->own.y) - 3, 7, 7, dark);
    fill(screen, at_x(view->own.x) - 2, at_y(view->own.y) - 2, 5, 5, white);
  }
  SDL_SetClipRect(screen, nullptr);
}

// The ghost: its colour's turned sprite blended at ghost_alpha of its own
// alpha, under every car.
constexpr int ghost_alpha = 110;  // of 255

void draw_ghost(SDL_Surface* screen, display_kit* kit, const client_view* view) {
  const car_view& g = view->ghost;
  SDL_Surface* sprite = kit->sprites.cars[((g.colour % sprite_colours) + sprite_colours) %
                                          sprite_colours][sprite_angle_index(g.angle)];
  if (sprite == nullptr) return;
  const int left = g.x - view->view_x - sprite->w / 2, top = g.y - view->view_y - sprite->h / 2;
  const SDL_Rect& clip = screen->clip_rect;
  if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
  if (SDL_MUSTLOCK(sprite)) SDL_LockSurface(sprite);
  for (int y = 0; y < sprite->h; ++y) {
    const int sy = top + y;
    if (sy < clip.y || sy >= clip.y + clip.h) continue;
    for (int x = 0; x < sprite->w; ++x) {
      const int sx = left + x;
      if (sx < clip.x || sx >= clip.x + clip.w) continue;
      Uint8 r, gr, b, a;
      SDL_GetRGBA(getpixel(sprite, x, y), sprite->format, &r, &gr, &b, &a);
      if (a == 0) continue;
      const int k = a * ghost_alpha / 255;
      Uint8 r0, g0, b0;
      SDL_GetRGB(getpixel(screen, sx, sy), screen->format, &r0, &g0, &b0);
      auto mix = [k](Uint8 over, Uint8 under) {
        return static_cast<Uint8>((over * k + under * (255 - k)) / 255);
      };
      putpixel(screen, sx, sy, SDL_MapRGB(screen->format, mix(r, r0), mix(gr, g0), mix(b, b0)));
    }
  }
  if (SDL_MUSTLOCK(sprite)) SDL_UnlockSurface(sprite);
  if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
}

void draw_cars(SDL_Surface* screen, display_kit* kit, const client_view* view) {
  if (view->ghost_shown) draw_ghost(screen, kit, view);
  for (int i = 0; i < view->other_count && i < max_other_cars; ++i)
    draw_one(screen, kit, view, view->others[i]);
  // The player's own car on top, with a small white arrow above it to find
  // it among the others.
  if (!view->own_shown) return;
  draw_one(screen, kit, view, view->own);
  const Uint32 white = SDL_MapRGB(screen->format, 255, 255, 255);
  const Uint32 dark = SDL_MapRGB(screen->format, 20, 20, 20);
  for (int row = 0; row < 5; ++row) {
    const int half = 4 - row;
    SDL_Rect line;
    line.x = static_cast<Sint16>(view->own.x - view->view_x - half - 1);
    line.y = static_cast<Sint16>(view->own.y - view->view_y - own_marker_gap - 5 + row);
    line.w = static_cast<Uint16>(2 * half + 3);
    line.h = 1;
    SDL_FillRect(screen, &line, dark);
    line.x = static_cast<Sint16>(line.x + 1);
    line.w = static_cast<Uint16>(line.w - 2);
    if (line.w > 0) SDL_FillRect(screen, &line, white);
  }
}

void draw_head_up(SDL_Surface* screen, display_kit* kit, const client_view* view) {
  // The band is translucent, so it goes over the finished track and cars and under the text.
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
  if (view->keys) print_centred(screen, screen_height / 2 + 40, view->keys);
}

// The keys in the bottom left corner, and a notice over the race.
void draw_help(SDL_Surface* screen, display_kit* kit, const client_view* view) {
  if (view->help) {
    const char* line = view->help_text ? view->help_text
                       : view->muted
                           ? "F1 driver   M sound (muted)   F11 full screen   Escape leaves"
                           : "F1 driver   M sound   F11 full screen   Escape leaves";
    blit_at(kit->band, screen, 0, screen_height - band_height);
    print(screen, 8, screen_height - band_height + 2, line);
  }
  if (view->notice) {
    blit_at(kit->band, screen, 0, band_height + 40);
    print_centred(screen, band_height + 42, view->notice);
  }
}

}  // namespace

void place_camera(double x, double y, double ahead_x, double ahead_y, int w, int h, int* view_x,
                  int* view_y) {
  auto one = [](double centre, int size, int shown) {
    if (size <= shown) return -(shown - size) / 2;
    const int at = static_cast<int>(centre) - shown / 2;
    return at < 0 ? 0 : at > size - shown ? size - shown : at;
  };
  *view_x = one(x + ahead_x, w, screen_width);
  *view_y = one(y + ahead_y, h, screen_height);
}

SDL_Surface* make_minimap(SDL_Surface* picture) {
  if (picture == nullptr || (picture->w <= screen_width && picture->h <= screen_height))
    return nullptr;
  // One scale for both sides, so that the map keeps the track's shape.
  const double scale_w = double(minimap_w) / picture->w, scale_h = double(minimap_h) / picture->h;
  const double scale = scale_w < scale_h ? scale_w : scale_h;
  const int w = static_cast<int>(picture->w * scale), h = static_cast<int>(picture->h * scale);
  if (w < 1 || h < 1) return nullptr;
  SDL_Surface* m = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, picture->format->BitsPerPixel,
                                        picture->format->Rmask, picture->format->Gmask,
                                        picture->format->Bmask, 0);
  if (m == nullptr) return nullptr;
  if (SDL_MUSTLOCK(picture)) SDL_LockSurface(picture);
  // Each dot the mean of the block of the picture under it.
  const int bw = picture->w / w, bh = picture->h / h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned r = 0, g = 0, b = 0, n = 0;
      const int sx = x * picture->w / w, sy = y * picture->h / h;
      for (int dy = 0; dy < bh; dy += 2)
        for (int dx = 0; dx < bw; dx += 2) {
          Uint8 pr, pg, pb;
          SDL_GetRGB(getpixel(picture, sx + dx, sy + dy), picture->format, &pr, &pg, &pb);
          r += pr;
          g += pg;
          b += pb;
          ++n;
        }
      if (n == 0) n = 1;
      putpixel(m, x, y, SDL_MapRGB(m->format, Uint8(r / n), Uint8(g / n), Uint8(b / n)));
    }
  if (SDL_MUSTLOCK(picture)) SDL_UnlockSurface(picture);
  return m;
}

bool make_display_kit(display_kit* kit, FILE* errors) {
  *kit = display_kit{};
  if (!load_car_sprites(&kit->sprites, errors)) return false;
  kit->band = make_box(screen_width, band_height, 170);
  kit->panel = make_box(panel_w, panel_h, 200);
  kit->scratch = SDL_CreateRGBSurface(SDL_SWSURFACE, scratch_chars * glyph_w, glyph_h, 32, 0xff0000,
                                      0xff00, 0xff, 0);
  if (!kit->band || !kit->panel || !kit->scratch) {
    std::fprintf(errors, "CreateRGBSurface failed: %s\n", SDL_GetError());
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
  if (view->driver) add("%s", "   F1: driver drives");
  if (view->no_driver) add("%s", "   F1: no driver for this track");
}

void format_ranking_line(const client_view* view, int index, char* line, size_t size) {
  const ranking_line& r = view->ranking[index];
  char time[16] = "";
  if (r.own) format_race_time(view->own_time_ms, time, sizeof time);
  std::snprintf(line, size, "%2d. %-24.24s %3d %s  %s%s", index + 1, r.name, r.laps,
                r.laps == 1 ? "lap " : "laps", r.own ? "you, " : "", time);
}

namespace {

bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

bool same_car(const car_view& a, const car_view& b) {
  return a.x == b.x && a.y == b.y && sprite_angle_index(a.angle) == sprite_angle_index(b.angle) &&
         a.colour == b.colour && a.braking == b.braking && a.reversing == b.reversing;
}

}  // namespace

bool same_frame(const client_view* a, const client_view* b) {
  if (a->mode != b->mode || a->picture != b->picture || a->view_x != b->view_x ||
      a->view_y != b->view_y || a->minimap != b->minimap || !same_text(a->title, b->title) ||
      a->own_shown != b->own_shown || (a->own_shown && !same_car(a->own, b->own)) ||
      a->other_count != b->other_count || a->laps != b->laps ||
      a->race_ms / 10 != b->race_ms / 10 || a->last_lap_ms != b->last_lap_ms ||
      a->best_lap_ms != b->best_lap_ms || a->split_shown != b->split_shown ||
      a->split_ms != b->split_ms || a->position != b->position || a->field_size != b->field_size ||
      a->countdown != b->countdown || a->ranking_count != b->ranking_count ||
      a->own_time_ms != b->own_time_ms || a->driver != b->driver || a->no_driver != b->no_driver ||
      a->muted != b->muted || !same_text(a->message, b->message) ||
      !same_text(a->detail, b->detail) || !same_text(a->keys, b->keys) ||
      !same_text(a->notice, b->notice) || a->help != b->help ||
      !same_text(a->help_text, b->help_text) || a->ghost_shown != b->ghost_shown ||
      (a->ghost_shown && !same_car(a->ghost, b->ghost)))
    return false;
  for (int i = 0; i < a->other_count && i < max_other_cars; ++i)
    if (!same_car(a->others[i], b->others[i])) return false;
  for (int i = 0; i < a->ranking_count && i < max_ranking; ++i) {
    const ranking_line &x = a->ranking[i], &y = b->ranking[i];
    if (std::strcmp(x.name, y.name) != 0 || x.laps != y.laps || x.colour != y.colour ||
        x.own != y.own)
      return false;
  }
  return true;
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
      draw_minimap(screen, view);
      draw_head_up(screen, kit, view);
      char digits[16];
      std::snprintf(digits, sizeof digits, "%d", view->countdown);
      print_big(screen, kit, screen_width / 2, screen_height / 2 - 80, digits, 8);
      draw_help(screen, kit, view);
      return;
    }
    case view_race:
      draw_track(screen, view);
      draw_cars(screen, kit, view);
      draw_minimap(screen, view);
      draw_head_up(screen, kit, view);
      draw_help(screen, kit, view);
      return;
    case view_ranking:
      draw_track(screen, view);
      draw_cars(screen, kit, view);
      draw_head_up(screen, kit, view);
      draw_ranking(screen, kit, view);
      draw_help(screen, kit, view);
      return;
  }
}
