#ifndef RALLOX_CORE_RANDOM_H
#define RALLOX_CORE_RANDOM_H

#include <cstdint>

// Where a program's random draws come from: non-negative integers. The
// programs draw from the C library's rand (seeded once from the clock by
// their main); tests script the sequence.
struct random_source {
  int32_t (*next)(void* context);
  void* context;
};
random_source c_library_random();

#endif
