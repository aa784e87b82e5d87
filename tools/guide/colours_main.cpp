// guide_colours FUNCTION_MAP FONT OUT.png: the guide's picture of the
// function map's colour code. The example oval's function map around its
// start, enlarged, in its own colours (they differ only in red, which the
// eye hardly sees), with the borders between sectors, each piece labelled
// with its red, green and blue, the start point and its heading, and the
// code beside it.
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "viewer/image.h"
#include "viewer/view.h"

namespace {

// The part of the map shown, and how much it is enlarged.
constexpr int crop_x = 240, crop_y = 25, crop_w = 160, crop_h = 110, scale = 3;
constexpr int map_left = 10, map_top = 30;
constexpr int start_x = 320, start_y = 75;
const rgba white{255, 255, 255, 255};
const rgba yellow{255, 230, 60, 255};

rgba pixel_of(SDL_Surface* fun, int x, int y) {
  Uint8 r, g, b;
  const Uint8* row = static_cast<const Uint8*>(fun->pixels) + y * fun->pitch;
  Uint32 raw = 0;
  const int bpp = fun->format->BytesPerPixel;
  for (int i = 0; i < bpp; ++i) raw |= static_cast<Uint32>(row[x * bpp + i]) << (8 * i);
  SDL_GetRGB(raw, fun->format, &r, &g, &b);
  return rgba{r, g, b, 255};
}

bool same_colour(rgba a, rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

void box(image* img, int x, int y, int w, int h, rgba c) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) img->set(i, j, c);
}

// A label on a dark plate, so that it reads on any colour.
void label(image* img, SDL_Surface* font, int x, int y, const std::string& text, rgba tint) {
  box(img, x - 2, y - 1, static_cast<int>(text.size()) * 10 + 4, 21, rgba{0, 0, 0, 255});
  view_text(img, font, x, y, text.c_str(), tint);
}

// Where a map pixel lies on the enlarged map.
int at_x(int map_x) { return map_left + (map_x - crop_x) * scale; }
int at_y(int map_y) { return map_top + (map_y - crop_y) * scale; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Usage : %s function_map.png font.png out.png\n", argv[0]);
    return 2;
  }
  SDL_Surface* fun = IMG_Load(argv[1]);
  SDL_Surface* font = IMG_Load(argv[2]);
  if (!fun || !font || fun->w < crop_x + crop_w || fun->h < crop_y + crop_h) {
    std::fprintf(stderr, "guide_colours: cannot load %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  const char* const lines[] = {
      "a pixel's red, green, blue:",  "",
      "red   the sector: red / 8",    "        3  start zone (0)",
      "        8  sector 1",          "       16  sector 2 ...",
      "      248  sector 31",         "        0  off the road",
      "           (no line, no lap)", "green the grip:",
      "      255 road, 60 grass,",    "      0 a wall",
      "blue  the steering:",          "      0 best, 255 none",
  };
  const int line_count = static_cast<int>(sizeof lines / sizeof lines[0]);
  const int body = std::max(crop_h * scale, line_count * 19);
  image img(map_left + crop_w * scale + 310, map_top + body + 34, rgba{24, 24, 24, 255});
  view_text(&img, font, map_left, 6, "tracks/oval_function.png near the start, 3x", white);

  // The map's own colours, and a white line where two neighbours differ.
  for (int y = crop_y; y < crop_y + crop_h; ++y)
    for (int x = crop_x; x < crop_x + crop_w; ++x) {
      const rgba c = pixel_of(fun, x, y);
      const bool edge = (x + 1 < crop_x + crop_w && !same_colour(c, pixel_of(fun, x + 1, y))) ||
                        (y + 1 < crop_y + crop_h && !same_colour(c, pixel_of(fun, x, y + 1)));
      box(&img, at_x(x), at_y(y), scale, scale, c);
      if (edge) box(&img, at_x(x), at_y(y), scale, scale, white);
    }

  // Each piece of road labelled with its red, in the middle of its pixels
  // on one row near the outer edge, where the pieces are widest.
  constexpr int label_row = 52;
  for (int red : {3, 8, 16, 24, 248, 240, 232}) {
    long sum = 0, count = 0;
    for (int x = crop_x; x < crop_x + crop_w; ++x)
      if (pixel_of(fun, x, label_row).r == red && pixel_of(fun, x, label_row).g == 255) {
        sum += x;
        ++count;
      }
    if (count < 12) continue;  // cut off by the picture's edge
    const std::string text = "r" + std::to_string(red);
    label(&img, font, at_x(static_cast<int>(sum / count)) - static_cast<int>(text.size()) * 5,
          at_y(label_row) - 10, text, yellow);
  }
  label(&img, font, at_x(crop_x) + 8, at_y(label_row) + 40, "road: red, 255, 0", yellow);
  label(&img, font, at_x(crop_x) + 8, at_y(crop_y) + 4, "grass: 0, 60, 0", yellow);
  label(&img, font, at_x(320) - 75, at_y(crop_y + crop_h) - 24, "grass: 0, 60, 0", yellow);

  // The start, and its heading of 0: toward smaller x.
  const int sx = at_x(start_x) + 1, sy = at_y(start_y) + 1;
  box(&img, sx - 5, sy - 1, 11, 3, white);
  box(&img, sx - 1, sy - 5, 3, 11, white);
  box(&img, sx - 48, sy - 1, 40, 3, white);
  for (int i = 0; i < 7; ++i) box(&img, sx - 54 + i, sy - i, 1, 2 * i + 1, white);
  label(&img, font, sx + 12, sy + 8, "start, heading 0", white);

  // The code.
  const int left = map_left + crop_w * scale + 16;
  for (int i = 0; i < line_count; ++i)
    view_text(&img, font, left, map_top + i * 19, lines[i], white);
  view_text(&img, font, map_left, map_top + body + 10,
            "r: the red of each piece of road    white: where the colour changes", white);
  SDL_FreeSurface(fun);
  SDL_FreeSurface(font);
  if (!write_png(argv[3], img, false)) {
    std::fprintf(stderr, "guide_colours: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
