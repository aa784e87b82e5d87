/*
 * Parses text with strtol in base ten: "010" gives 10.
 */
#include "number.h"

#include <cstdlib>

int32_t decimal_prefix(const char* text) {
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}
