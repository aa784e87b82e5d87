#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "viewer/image.h"

void image::blend(int x, int y, rgba c, int alpha) {
  if (!inside(x, y) || alpha <= 0) return;
  if (alpha >= 255) {
    const uint8_t keep = at(x, y).a;
    at(x, y) = c;
    at(x, y).a = keep;
    return;
  }
  rgba& p = at(x, y);
  p.r = uint8_t((p.r * (255 - alpha) + c.r * alpha + 127) / 255);
  p.g = uint8_t((p.g * (255 - alpha) + c.g * alpha + 127) / 255);
  p.b = uint8_t((p.b * (255 - alpha) + c.b * alpha + 127) / 255);
}

namespace {

// Collects the rows in the layout libpng wants and keeps every libpng
// object out of the caller's way; libpng reports errors by longjmp, so
// nothing with a destructor lives across png_write_* calls here.
bool write_rows(FILE* file, const image& img, bool with_alpha, png_bytep data) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, png_uint_32(img.w), png_uint_32(img.h), 8,
               with_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = size_t(img.w) * (with_alpha ? 4 : 3);
  for (int y = 0; y < img.h; ++y) png_write_row(png, data + size_t(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_png(const std::string& path, const image& img, bool with_alpha) {
  if (img.w <= 0 || img.h <= 0) return false;
  const int channels = with_alpha ? 4 : 3;
  std::vector<png_byte> data(size_t(img.w) * img.h * channels);
  size_t o = 0;
  for (const rgba& p : img.px) {
    data[o++] = p.r;
    data[o++] = p.g;
    data[o++] = p.b;
    if (with_alpha) data[o++] = p.a;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = write_rows(file, img, with_alpha, data.data());
  const bool closed = std::fclose(file) == 0;
  return ok && closed;
}
