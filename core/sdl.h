#ifndef RALLOX_CORE_SDL_H
#define RALLOX_CORE_SDL_H

#include <SDL.h>
#include <cstdint>

// Raw pixel access on a software surface of 1 to 4 bytes per pixel. No
// bounds check, no locking: callers pass 0 <= x < w and 0 <= y < h.
uint32_t getpixel(SDL_Surface* surface, int x, int y);
void putpixel(SDL_Surface* surface, int x, int y, uint32_t pixel);

#endif
