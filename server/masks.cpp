#include <SDL_image.h>

#include <cmath>

#include "core/angle.h"
#include "core/image.h"
#include "core/sdl.h"
#include "server/server.h"

namespace {

constexpr double two_pi = 2 * pi;
// The car image: the pattern "sprites/carX.png" for car A.
constexpr const char* car_image_path = "sprites/carA.png";

void free_masks(server_state* s) {
  for (SDL_Surface*& mask : s->cars) {
    if (mask) SDL_FreeSurface(mask);
    mask = nullptr;
  }
}

// Mask i shows the image turned by i * 2pi / 256 and mirrored across its
// horizontal axis. Each mask pixel is mapped back to the image pixel that
// lands on it, so the mask has no holes; image row 0 and column 0 are never
// copied (the lower tests are strict).
void draw_mask(SDL_Surface* mask, SDL_Surface* image, int i) {
  const double theta = (static_cast<double>(i) * two_pi) / 256.0;
  const float c = static_cast<float>(std::cos(theta));
  const float s = static_cast<float>(std::sin(theta));
  const double half_w = mask->w / 2.0, half_h = mask->h / 2.0;
  const double half_sw = image->w / 2.0, half_sh = image->h / 2.0;
  for (int x = 0; x < mask->w; ++x) {
    for (int y = 0; y < mask->h; ++y) {
      const double sx = (x - half_w) * c + (y - half_h) * s + half_sw;
      const double sy = (x - half_w) * s - (y - half_h) * c + half_sh;
      // Compared before truncating: the same test as 0 < trunc(v) < size,
      // without converting a value that does not fit an int.
      if (!(sx >= 1.0 && sx < image->w && sy >= 1.0 && sy < image->h)) continue;
      putpixel(mask, x, y, getpixel(image, static_cast<int>(sx), static_cast<int>(sy)));
    }
  }
}

void build_mask_rows(server_state* s, int i) {
  SDL_Surface* mask = s->cars[i];
  for (int y = 0; y < car_size; ++y) {
    uint32_t row = 0;
    for (int x = 0; x < car_size; ++x) {
      if (getpixel(mask, x, y) != 0) row |= uint32_t{1} << x;
    }
    s->car_rows[i][y] = row;
  }
}

}  // namespace

int mask_index(float angle) {
  const double v = ((static_cast<double>(angle) * 256) / 2) / pi;
  // A car's angle stays within [0, 2pi]; anything else still gets a mask.
  if (!(v > -1e9 && v < 1e9)) return 0;
  return static_cast<int>(v) & (car_mask_count - 1);
}

bool car_masks_ready(const server_state* s) {
  for (const SDL_Surface* mask : s->cars) {
    if (!mask) return false;
  }
  return true;
}

bool build_car_masks(server_state* s, SDL_Surface* image) {
  free_masks(s);
  for (int i = 0; i < car_mask_count; ++i) {
    SDL_Surface* mask = SDL_CreateRGBSurface(SDL_SWSURFACE, car_size, car_size, 32, 0x000000ff,
                                             0x0000ff00, 0x00ff0000, 0xff000000);
    if (!mask) {
      error_line(s, "CreateRGBSurface failed: %s\n", SDL_GetError());
      free_masks(s);  // a partial table is no table
      return false;
    }
    SDL_FillRect(mask, nullptr, 0);
    s->cars[i] = mask;
    draw_mask(mask, image, i);
    build_mask_rows(s, i);
  }
  return true;
}

void rallox_generate_cars(server_state* s) {
  SDL_Surface* image = load_image(car_image_path);
  if (!image) {
    error_line(s, "IMG_Load: %s\n", IMG_GetError());
    free_masks(s);
    return;
  }
  build_car_masks(s, image);
  SDL_FreeSurface(image);
}
