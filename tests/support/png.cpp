/*
 * Draws the test images pixel by pixel and saves them through libpng. Surfaces share one 32-bit
 * layout, rectangles are painted over each other to form the drag strip, and the writer converts
 * rows to RGBA bytes whatever the surface's format.
 */
#include <png.h>

#include <cstdio>
#include <vector>

#include "core/sdl.h"
#include "tests/support/support.h"

namespace test_support {

SDL_Surface* make_surface(int width, int height) {
  return SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0x000000ff, 0x0000ff00, 0x00ff0000,
                              0xff000000);
}

void fill_rect(SDL_Surface* surface, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  const uint32_t pixel = SDL_MapRGBA(surface->format, r, g, b, 255);
  // Clipping moves only the starting edge; the end stays at y + h. A rectangle with y = -2 and h =
  // 5 therefore fills rows 0 to 2 and is not shifted down.
  for (int py = y < 0 ? 0 : y; py < y + h && py < surface->h; ++py) {
    for (int px = x < 0 ? 0 : x; px < x + w && px < surface->w; ++px) {
      putpixel(surface, px, py, pixel);
    }
  }
}

bool write_png(SDL_Surface* surface, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  // Declared before setjmp so that a libpng error, which jumps back there, does not skip the
  // construction or destruction of the vector.
  std::vector<png_byte> row(static_cast<size_t>(surface->w) * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(surface->w),
               static_cast<png_uint_32>(surface->h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < surface->h; ++y) {
    for (int x = 0; x < surface->w; ++x) {
      Uint8 r, g, b, a;
      SDL_GetRGBA(getpixel(surface, x, y), surface->format, &r, &g, &b, &a);
      png_byte* p = &row[static_cast<size_t>(x) * 4];
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = a;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only here, so a failing fclose counts as a failed write.
  return std::fclose(f) == 0;
}

SDL_Surface* make_drag_strip_map() {
  using d = drag_strip;
  SDL_Surface* map = make_surface(d::width, d::height);
  if (!map) return nullptr;
  fill_rect(map, 0, 0, d::width, d::height, 0, 0, 0);  // wall
  fill_rect(map, 0, d::strip_top, d::width, d::strip_bottom - d::strip_top, 0, 255, 0);
  for (int k = 1; k <= 31; ++k) {
    // Painted over the strip, so the order of the calls matters. Stripe 1 covers x 508 to 519 and
    // stripe 31 covers 148 to 159, directly right of the finish stripe at 136 to 147. The largest
    // red, 31 * 8 = 248, still fits a byte.
    fill_rect(map, d::sector_right(k) - d::stripe_width, d::strip_top, d::stripe_width,
              d::strip_bottom - d::strip_top, static_cast<uint8_t>(k * 8), 255, 0);
  }
  fill_rect(map, d::finish_left, d::strip_top, d::stripe_width, d::strip_bottom - d::strip_top, 3,
            255, 0);
  return map;
}

}  // namespace test_support
