#ifndef RALLOX_CORE_CLOCK_H
#define RALLOX_CORE_CLOCK_H

// The machine's clock and sleep, as the programs' main loops use them: the
// steps of the server and of a player never sleep, they return when they
// are next due, and main sleeps until then.

#include <csignal>
#include <cstdint>

#include "core/process.h"  // monotonic_ms

// Sleeps about ms milliseconds, in short slices, and returns as soon as
// *stop is non-zero (at once when it already is), so that a stop asked for
// by a signal is noticed within a slice even during a long pause.
void sleep_unless_stopped(uint32_t ms, const volatile std::sig_atomic_t* stop);

#endif
