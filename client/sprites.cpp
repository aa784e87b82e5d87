#include "client/sprites.h"

#include <SDL_image.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/angle.h"
#include "core/image.h"
#include "core/sdl.h"

namespace {

constexpr double two_pi = 2 * pi;
constexpr Uint32 red_mask = 0x00ff0000, green_mask = 0x0000ff00, blue_mask = 0x000000ff,
                 alpha_mask = 0xff000000;

// Averaging unweighted colours would let the hidden colour of transparent pixels bleed into the
// edges; weighted by alpha they add nothing.
struct premultiplied {
  float r, g, b, a;
};

// A picture's pixels with their colour weighted by their alpha, read once
// for all the headings it is turned to.
struct texels {
  int w, h;
  std::vector<premultiplied> px;

  // px is sized from w and h, so they must stay declared before it.
  explicit texels(SDL_Surface* picture) : w(picture->w), h(picture->h), px(size_t(w) * h) {
    if (SDL_MUSTLOCK(picture)) SDL_LockSurface(picture);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Uint8 r, g, b, a;
        SDL_GetRGBA(getpixel(picture, x, y), picture->format, &r, &g, &b, &a);
        const float alpha = a / 255.0f;
        px[size_t(y) * w + x] = {r * alpha, g * alpha, b * alpha, alpha};
      }
    if (SDL_MUSTLOCK(picture)) SDL_UnlockSurface(picture);
  }
  // Outside the picture everything is transparent.
  premultiplied at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return {0, 0, 0, 0};
    return px[size_t(y) * w + x];
  }
};

// The picture's centre lands on the centre of the square output, and a positive angle turns
// clockwise on the screen, where y grows downwards. What reaches beyond turned_size is cut off.
// The caller owns the result.
SDL_Surface* turn(const texels& picture, double angle) {
  SDL_Surface* out = SDL_CreateRGBSurface(SDL_SWSURFACE | SDL_SRCALPHA, turned_size, turned_size,
                                          32, red_mask, green_mask, blue_mask, alpha_mask);
  if (out == nullptr) return nullptr;
  const double c = std::cos(angle), s = std::sin(angle);
  const double half_out = turned_size / 2.0;
  const double half_w = picture.w / 2.0, half_h = picture.h / 2.0;
  for (int oy = 0; oy < turned_size; ++oy)
    for (int ox = 0; ox < turned_size; ++ox) {
      // Back from the centre of the output pixel to the picture: the turn by
      // -angle, then bilinear weights over the four nearest pixels.
      const double dx = ox + 0.5 - half_out, dy = oy + 0.5 - half_out;
      // The - 0.5 goes from a position to a pixel index: at angle 0, dx = 0.5 and a picture 32
      // wide give sx = 16, the pixel whose centre is at 16.5.
      const double sx = dx * c + dy * s + half_w - 0.5;
      const double sy = -dx * s + dy * c + half_h - 0.5;
      // floor and not a plain cast: -0.3 must give -1, a transparent neighbour, so that the border
      // fades out.
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      const double fx = sx - x0, fy = sy - y0;
      const premultiplied corner[4] = {picture.at(x0, y0), picture.at(x0 + 1, y0),
                                       picture.at(x0, y0 + 1), picture.at(x0 + 1, y0 + 1)};
      const double weight[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      double r = 0, g = 0, b = 0, a = 0;
      for (int k = 0; k < 4; ++k) {
        r += corner[k].r * weight[k];
        g += corner[k].g * weight[k];
        b += corner[k].b * weight[k];
        a += corner[k].a * weight[k];
      }
      Uint32 pixel = 0;
      // Below half a step of 8-bit alpha the pixel stays fully transparent, which also keeps the
      // division by a away from zero.
      if (a > 0.5 / 255) {
        auto channel = [&](double v) {
          // Takes the alpha weight out again, as SDL blends unweighted colours: a red of 255 at
          // half cover has v = 127.5 and a = 0.5, giving 255.
          const double u = v / a;
          return static_cast<Uint32>(u >= 255 ? 255 : u + 0.5);
        };
        const Uint32 alpha = static_cast<Uint32>(a * 255 + 0.5);
        pixel = alpha << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
      }
      static_cast<Uint32*>(out->pixels)[oy * (out->pitch / 4) + ox] = pixel;
    }
  return out;
}

}  // namespace

SDL_Surface* turn_sprite(SDL_Surface* picture, double angle) {
  return turn(texels(picture), angle);
}

int sprite_angle_index(double angle) {
  const double turns = angle / two_pi;
  // Subtracting the floor wraps the angle into one turn: -0.25 turns becomes 0.75. Rounding to the
  // nearest heading can reach sprite_angles just short of a full turn, and the last line maps that
  // to 0.
  const double steps = std::floor((turns - std::floor(turns)) * sprite_angles + 0.5);
  const int index = static_cast<int>(steps);
  return index >= sprite_angles || index < 0 ? 0 : index;
}

void free_car_sprites(car_sprites* sprites) {
  for (auto& colour : sprites->cars)
    for (SDL_Surface*& s : colour) {
      if (s) SDL_FreeSurface(s);
      s = nullptr;
    }
  for (SDL_Surface** table : {sprites->brake, sprites->reverse})
    for (int i = 0; i < sprite_angles; ++i) {
      if (table[i]) SDL_FreeSurface(table[i]);
      table[i] = nullptr;
    }
}

namespace {

bool turn_all(const char* path, SDL_Surface** table, FILE* errors) {
  SDL_Surface* picture = load_image(path);
  if (picture == nullptr) {
    report_unloadable(path, errors);
    return false;
  }
  bool ok = true;
  const texels source(picture);
  for (int i = 0; i < sprite_angles && ok; ++i) {
    table[i] = turn(source, i * two_pi / sprite_angles);
    if (table[i] == nullptr) {
      std::fprintf(errors, "CreateRGBSurface failed: %s\n", SDL_GetError());
      ok = false;
    }
  }
  SDL_FreeSurface(picture);
  return ok;
}

}  // namespace

void report_unloadable(const char* path, FILE* errors) {
  char folder[4096];
  if (getcwd(folder, sizeof folder) == nullptr) std::snprintf(folder, sizeof folder, ".");
  std::fprintf(errors, "could not load %s (looked in %s): %s\n", path, folder, IMG_GetError());
}

bool load_car_sprites(car_sprites* sprites, FILE* errors) {
  *sprites = car_sprites{};
  bool ok = true;
  for (int colour = 0; colour < sprite_colours && ok; ++colour) {
    const std::string path = std::string("sprites/car") + char('A' + colour) + ".png";
    ok = turn_all(path.c_str(), sprites->cars[colour], errors);
  }
  ok = ok && turn_all("sprites/brake.png", sprites->brake, errors) &&
       turn_all("sprites/reverse.png", sprites->reverse, errors);
  if (!ok) free_car_sprites(sprites);
  return ok;
}

void draw_car(SDL_Surface* screen, const car_sprites* sprites, int x, int y, double angle,
              int colour, bool braking, bool reversing) {
  const int index = sprite_angle_index(angle);
  // The second remainder brings negative colours into range: -1 becomes the last colour.
  const int c = ((colour % sprite_colours) + sprite_colours) % sprite_colours;
  SDL_Surface* layers[3] = {sprites->cars[c][index], braking ? sprites->brake[index] : nullptr,
                            reversing ? sprites->reverse[index] : nullptr};
  for (SDL_Surface* layer : layers) {
    if (layer == nullptr) continue;
    // Set up again for each layer, because SDL_BlitSurface writes the clipped position back into
    // it.
    SDL_Rect to;
    to.x = static_cast<Sint16>(x - turned_size / 2);
    to.y = static_cast<Sint16>(y - turned_size / 2);
    to.w = to.h = 0;
    SDL_BlitSurface(layer, nullptr, screen, &to);
  }
}
