#ifndef RALLOX_CORE_SDL_H
#define RALLOX_CORE_SDL_H

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Raw pixel access on a software surface of 1 to 4 bytes per pixel; any
// other depth reads 0 and takes no writes. No bounds check, no locking:
// callers pass 0 <= x < w and 0 <= y < h. Defined here so that the car step,
// which reads one pixel per car per tick, gets them inlined.

namespace rallox_sdl_detail {
inline uint8_t* pixel_address(SDL_Surface* surface, int x, int y, int bpp) {
  return static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch +
         static_cast<ptrdiff_t>(x) * bpp;
}
}  // namespace rallox_sdl_detail

inline uint32_t getpixel(SDL_Surface* surface, int x, int y) {
  const int bpp = surface->format->BytesPerPixel;
  if (bpp < 1 || bpp > 4) return 0;
  const uint8_t* p = rallox_sdl_detail::pixel_address(surface, x, y, bpp);
  switch (bpp) {
    case 1:
      return p[0];
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, sizeof v);  // pixel rows need not be aligned
      return v;
    }
    case 3:
      // Least significant byte first on every machine.
      return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    default: {
      uint32_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
  }
}

inline void putpixel(SDL_Surface* surface, int x, int y, uint32_t pixel) {
  const int bpp = surface->format->BytesPerPixel;
  if (bpp < 1 || bpp > 4) return;
  uint8_t* p = rallox_sdl_detail::pixel_address(surface, x, y, bpp);
  switch (bpp) {
    case 1:
      p[0] = static_cast<uint8_t>(pixel);
      break;
    case 2: {
      const uint16_t v = static_cast<uint16_t>(pixel);
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case 3:
      p[0] = static_cast<uint8_t>(pixel);
      p[1] = static_cast<uint8_t>(pixel >> 8);
      p[2] = static_cast<uint8_t>(pixel >> 16);
      break;
    default:
      std::memcpy(p, &pixel, sizeof pixel);
      break;
  }
}

// Bitmap text on a surface with the font "sprites/font.png": 10 x 19 cells,
// 16 to a row, for the codes 32 to 191. The pen starts at (x, y), the top
// left corner of the first cell, and moves 10 pixels right per byte of text.
// The font is loaded on the first call and kept; while it cannot be loaded,
// every call writes "could not load font file" to standard error and draws
// nothing.
void print(SDL_Surface* surface, int x, int y, const char* text);

// Lets the user edit the zero-terminated text in buffer (room for max
// characters and the zero) at (x, y) of the display surface, until Escape or
// Return; returns the key code that ended it, 27 or 13. The text and its
// cursor are redrawn and the surface shown only while no event is waiting,
// then it sleeps 10 ms. Quit requests do not end it.
int readstring(SDL_Surface* surface, int x, int y, char* buffer, unsigned max);

#endif
