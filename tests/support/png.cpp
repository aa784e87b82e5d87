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

namespace {

void put_le(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
void put_be(std::string* s, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s->push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

std::string image_header_bytes(const std::string& format, uint32_t width, uint32_t height) {
  std::string s;
  if (format == "PNG") {
    s = std::string("\x89PNG\r\n\x1a\n", 8);
    put_be(&s, 13, 4);
    s += "IHDR";
    put_be(&s, width, 4);
    put_be(&s, height, 4);
    s += std::string("\x08\x06\0\0\0", 5);  // 8-bit RGBA
    put_be(&s, 0, 4);                       // a CRC nobody checks first
  } else if (format == "BMP") {
    s = "BM";
    put_le(&s, 54, 4);
    put_le(&s, 0, 4);
    put_le(&s, 54, 4);  // pixels from here
    put_le(&s, 40, 4);  // BITMAPINFOHEADER
    put_le(&s, width, 4);
    put_le(&s, height, 4);
    put_le(&s, 1, 2);
    put_le(&s, 24, 2);
    for (int i = 0; i < 6; ++i) put_le(&s, 0, 4);
  } else if (format == "GIF") {
    s = "GIF89a";
    put_le(&s, width, 2);
    put_le(&s, height, 2);
    s += std::string("\0\0\0", 3);                  // no colour table
    s += std::string("\x21\xf9\x04\0\0\0\0\0", 8);  // a graphic control extension
    s += "\x2c";
    put_le(&s, 0, 4);
    put_le(&s, width, 2);
    put_le(&s, height, 2);
    s += std::string("\0\x08", 2);
  } else if (format == "JPEG") {
    s = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
    s += std::string("\xff\xc0\0\x11\x08", 5);
    put_be(&s, height, 2);
    put_be(&s, width, 2);
    s += std::string("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);
    s += std::string("\xff\xda\0\x0c\x03\x01\0\x02\x11\x03\x11\0\x3f\0", 14);  // the scan
  } else if (format == "PNM") {
    s = "P6\n# made by hand\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  } else if (format == "PCX") {
    s = std::string("\x0a\x05\x01\x08", 4);
    put_le(&s, 0, 2);
    put_le(&s, 0, 2);
    put_le(&s, width - 1, 2);
    put_le(&s, height - 1, 2);
    s.resize(65, '\0');
    s[65 - 1] = 3;         // planes
    put_le(&s, width, 2);  // bytes per line
    s.resize(128, '\0');
  } else if (format == "TGA") {
    s = std::string("\0\0\x02", 3);
    s.resize(12, '\0');
    put_le(&s, width, 2);
    put_le(&s, height, 2);
    s += std::string("\x18\0", 2);
  } else if (format == "TIFF") {
    s = std::string("II*\0\x08\0\0\0", 8);
    put_le(&s, 1, 2);
    put_le(&s, 256, 2);  // ImageWidth
    put_le(&s, 4, 2);
    put_le(&s, 1, 4);
    put_le(&s, width, 4);
    put_le(&s, 0, 4);
  }
  return s;
}

}  // namespace test_support
