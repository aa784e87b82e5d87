#include <cstdio>

#include "listserver/listserver.h"

namespace {

constexpr const char replacement[] = "\xef\xbf\xbd";  // U+FFFD

// Code points that would not show as themselves or would rearrange the text
// around them: C0 and C1 controls, DEL, and the bidirectional overrides and
// isolates.
bool hidden(uint32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Decodes one well-formed UTF-8 sequence at data[0..size); its length, or 0
// when the bytes there are not one (overlong forms, surrogates and values
// above U+10FFFF are not).
size_t decode(const unsigned char* data, size_t size, uint32_t* code) {
  const unsigned char b = data[0];
  size_t length;
  uint32_t c, min;
  if (b < 0x80) {
    *code = b;
    return 1;
  } else if (b >= 0xc2 && b <= 0xdf) {
    length = 2, c = b & 0x1f, min = 0x80;
  } else if (b >= 0xe0 && b <= 0xef) {
    length = 3, c = b & 0x0f, min = 0x800;
  } else if (b >= 0xf0 && b <= 0xf4) {
    length = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (size < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((data[i] & 0xc0) != 0x80) return 0;
    c = (c << 6) | (data[i] & 0x3f);
  }
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  *code = c;
  return length;
}

}  // namespace

std::string shown_name(const std::string& raw) {
  std::string out;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(raw.data());
  size_t pos = 0, characters = 0;
  while (pos < raw.size() && characters < shown_name_length) {
    uint32_t code = 0;
    const size_t length = decode(data + pos, raw.size() - pos, &code);
    if (length == 0 || hidden(code)) {
      out += replacement;
    } else {
      out.append(raw, pos, length);
    }
    pos += length ? length : 1;
    ++characters;
  }
  return out;
}

std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", u);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

std::string duration_text(int64_t ms) {
  const int64_t s = ms < 0 ? 0 : ms / 1000;
  char text[48];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(s));
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lld min", static_cast<long long>(s / 60));
  } else if (s < 86400) {
    std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
  } else {
    std::snprintf(text, sizeof text, "%lld d %lld h", static_cast<long long>(s / 86400),
                  static_cast<long long>(s % 86400 / 3600));
  }
  return text;
}
