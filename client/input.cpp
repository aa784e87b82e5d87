// The person's controls through SDL: the window's events and the keys held.
#include <SDL.h>

#include "client/client.h"

namespace {

void poll_sdl(void*, client_controls* out) {
  *out = client_controls{};
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) out->quit = true;
    if (e.type == SDL_VIDEOEXPOSE || e.type == SDL_ACTIVEEVENT) out->redraw = true;
    if (e.type != SDL_KEYDOWN) continue;
    switch (e.key.keysym.sym) {
      case SDLK_ESCAPE:
        out->escape = true;
        break;
      case SDLK_m:
        out->toggle_sound = !out->toggle_sound;
        break;
      case SDLK_F11:
        out->toggle_full_screen = !out->toggle_full_screen;
        break;
      case SDLK_F1:
        out->toggle_driver = !out->toggle_driver;
        break;
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        out->retry = true;
        break;
      case SDLK_SPACE:
        out->pause = !out->pause;
        break;
      case SDLK_PLUS:
      case SDLK_EQUALS:
      case SDLK_KP_PLUS:
        ++out->speed_change;
        break;
      case SDLK_MINUS:
      case SDLK_KP_MINUS:
        --out->speed_change;
        break;
      case SDLK_PERIOD:
        out->step_tick = true;
        break;
      case SDLK_TAB:
        out->next_car = true;
        break;
      case SDLK_g:
        out->toggle_ghost = !out->toggle_ghost;
        break;
      default:
        if (e.key.keysym.sym >= SDLK_1 && e.key.keysym.sym <= SDLK_9)
          out->jump_lap = e.key.keysym.sym - SDLK_0;
        break;
    }
  }
  const Uint8* held = SDL_GetKeyState(nullptr);
  const int accelerate = held[SDLK_UP] || held[SDLK_w];
  const int brake = held[SDLK_DOWN] || held[SDLK_s];
  const int left = held[SDLK_LEFT] || held[SDLK_a];
  const int right = held[SDLK_RIGHT] || held[SDLK_d];
  out->keys = compose_keys(accelerate, brake, left, right);
}

}  // namespace

client_input sdl_input() { return client_input{poll_sdl, nullptr}; }
