#ifndef RALLOX_CORE_UTF8_H
#define RALLOX_CORE_UTF8_H

#include <cstddef>
#include <cstdint>

// The length of the well-formed UTF-8 sequence at p (at most `left` bytes,
// left > 0) with its code point in *code, or 0, *code untouched, when the
// bytes there are not one: a stray continuation byte, a cut sequence, an
// overlong form, a surrogate or a value past U+10FFFF. Inline, so that the
// public server list uses it without linking the game core.
inline size_t utf8_sequence(const unsigned char* p, size_t left, uint32_t* code) {
  const unsigned char b = p[0];
  size_t n;
  uint32_t c, min;
  if (b < 0x80) {
    *code = b;
    return 1;
  } else if (b >= 0xc2 && b <= 0xdf) {
    n = 2, c = b & 0x1f, min = 0x80;
  } else if (b >= 0xe0 && b <= 0xef) {
    n = 3, c = b & 0x0f, min = 0x800;
  } else if (b >= 0xf0 && b <= 0xf4) {
    n = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    c = c << 6 | (p[i] & 0x3f);
  }
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  *code = c;
  return n;
}

#endif
