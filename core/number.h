#ifndef RALLOX_CORE_NUMBER_H
#define RALLOX_CORE_NUMBER_H

#include <cstdint>

// The decimal-prefix rule used for list lines and command-line numbers:
// leading white space skipped, an optional sign and the digits that follow
// are taken, the rest ignored; text without digits gives 0. Values are not
// range-checked (out-of-range text wraps like the C library's atoi).
int32_t decimal_prefix(const char* text);

#endif
