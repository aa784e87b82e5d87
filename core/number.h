#ifndef RALLOX_CORE_NUMBER_H
#define RALLOX_CORE_NUMBER_H

#include <cstddef>
#include <cstdint>

// The decimal-prefix rule used for list lines and command-line numbers:
// leading white space skipped, an optional sign and the digits that follow
// are taken, the rest ignored; text without digits gives 0. Values are not
// range-checked (out-of-range text wraps like the C library's atoi).
int32_t decimal_prefix(const char* text);

// The strict rule of the settings, the options and our own files: a whole
// decimal number is digits only, with a '-' before them only where low is
// below 0, nothing before or after (no blank, no '+'), and within [low,
// high]. *value is written only when the text is one.
bool whole_decimal(const char* text, int64_t low, int64_t high, int64_t* value);
// The same for the first length bytes of text (a field of a line).
bool whole_decimal(const char* text, size_t length, int64_t low, int64_t high, int64_t* value);

#endif
