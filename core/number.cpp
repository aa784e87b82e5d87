#include "core/number.h"

#include <cstdlib>
#include <cstring>

int32_t decimal_prefix(const char* text) {
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

bool whole_decimal(const char* text, size_t length, int64_t low, int64_t high, int64_t* value) {
  if (text == nullptr || low > high) return false;
  size_t i = 0;
  const bool negative = low < 0 && length > 0 && text[0] == '-';
  if (negative) ++i;
  if (i == length) return false;
  // The magnitude, stopped as soon as it passes the bound on its side.
  const uint64_t bound =
      negative ? static_cast<uint64_t>(-(low + 1)) + 1 : static_cast<uint64_t>(high < 0 ? 0 : high);
  uint64_t magnitude = 0;
  for (; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (magnitude > bound / 10 || (magnitude == bound / 10 && digit > bound % 10)) return false;
    magnitude = magnitude * 10 + digit;
  }
  const int64_t v = negative ? (magnitude == bound ? low : -static_cast<int64_t>(magnitude))
                             : static_cast<int64_t>(magnitude);
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

bool whole_decimal(const char* text, int64_t low, int64_t high, int64_t* value) {
  return text != nullptr && whole_decimal(text, std::strlen(text), low, high, value);
}
