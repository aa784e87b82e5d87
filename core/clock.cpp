#include "core/clock.h"

#include <SDL.h>

namespace {

// How soon a stop ends a pause.
constexpr uint32_t sleep_slice_ms = 10;

}  // namespace

void sleep_unless_stopped(uint32_t ms, const volatile std::sig_atomic_t* stop) {
  while (ms > 0 && !(stop && *stop)) {
    const uint32_t slice = ms < sleep_slice_ms ? ms : sleep_slice_ms;
    SDL_Delay(slice);
    ms -= slice;
  }
}
