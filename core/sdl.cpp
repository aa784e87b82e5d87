#include "core/sdl.h"

#include <SDL_image.h>

#include <cstdio>

#include "core/font.h"
#include "core/image.h"

namespace {

const uint32_t readstring_pause_ms = 10;

// Loaded on first use and kept for the life of the program.
SDL_Surface* font = nullptr;

}  // namespace

void print(SDL_Surface* surface, int x, int y, const char* text) {
  if (font == nullptr) {
    font = load_image("sprites/font.png");
    if (font == nullptr) std::fprintf(stderr, "could not load font file\n");
  }
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;
       ++p, x += font_cell_w) {
    const unsigned char c = *p;
    // A byte without a cell in the grid draws nothing; the pen still moves.
    if (font == nullptr || !font_has_glyph(c)) continue;
    SDL_Rect from;
    from.x = static_cast<Sint16>(font_cell_x(c));
    from.y = static_cast<Sint16>(font_cell_y(c));
    from.w = font_cell_w;
    from.h = font_cell_h;
    SDL_Rect to;
    to.x = static_cast<Sint16>(x);
    to.y = static_cast<Sint16>(y);
    to.w = 0;
    to.h = 0;
    SDL_UpperBlit(font, &from, surface, &to);
  }
}

int readstring(SDL_Surface* surface, int x, int y, char* buffer, unsigned max) {
  SDL_EnableUNICODE(1);
  for (;;) {
    SDL_Event event;
    if (SDL_PollEvent(&event) == 0) {
      // Redrawn only once every waiting event has been handled.
      const int length = static_cast<int>(std::strlen(buffer));
      print(surface, x, y, buffer);
      print(surface, x + font_cell_w * length, y, "_");
      SDL_Flip(surface);
      SDL_Delay(readstring_pause_ms);
      continue;
    }
    if (event.type != SDL_KEYDOWN) continue;
    const SDL_keysym& key = event.key.keysym;
    size_t length = std::strlen(buffer);
    switch (key.sym) {
      case SDLK_ESCAPE:
        return SDLK_ESCAPE;
      case SDLK_RETURN:
        return SDLK_RETURN;
      case SDLK_BACKSPACE:
        if (length > 0) {
          buffer[--length] = '\0';
          // Over the removed character's cell and the cursor cell.
          print(surface, x + font_cell_w * static_cast<int>(length), y, "  ");
        }
        break;
      case SDLK_RSHIFT:
      case SDLK_LSHIFT:
        break;
      default:
        // Only the key code ends input: a character 13 or 27 typed with
        // another key is appended like any other below 128.
        if (key.unicode != 0 && key.unicode < 128 && length < max) {
          buffer[length] = static_cast<char>(key.unicode);
          buffer[length + 1] = '\0';
        }
        break;
    }
  }
}
