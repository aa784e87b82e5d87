#ifndef RALLOX_VIEWER_IMAGE_H
#define RALLOX_VIEWER_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

// An 8-bit RGBA picture in memory, rows top to bottom. Everything the track
// maker and the viewer draw goes through this, and only write_png turns it
// into a file.
struct rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct image {
  int w = 0;
  int h = 0;
  std::vector<rgba> px;

  image() = default;
  image(int width, int height, rgba fill = rgba{})
      : w(width), h(height), px(size_t(width) * height, fill) {}

  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  rgba& at(int x, int y) { return px[size_t(y) * w + x]; }
  const rgba& at(int x, int y) const { return px[size_t(y) * w + x]; }
  void set(int x, int y, rgba c) {
    if (inside(x, y)) at(x, y) = c;
  }
  // Lays c over the pixel with coverage alpha (0..255), keeping the
  // pixel's own alpha.
  void blend(int x, int y, rgba c, int alpha);
};

// Writes the picture as an 8-bit PNG through libpng: RGBA when with_alpha,
// otherwise RGB (alpha dropped). Fixed compression settings and no time
// chunk, so the same picture always gives the same bytes. False on failure.
bool write_png(const std::string& path, const image& img, bool with_alpha);

#endif
