/*
 * Prepares text for display and for markup. shown_name turns raw bytes into UTF-8 of limited
 * length, the two escapers make text fit HTML or JSON without checking its encoding, and
 * duration_text words a time span.
 */
#include <cstdio>

#include "core/utf8.h"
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

}  // namespace

// The limit counts characters, not bytes, and each replacement counts as one.
std::string shown_name(const std::string& raw) {
  std::string out;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(raw.data());
  size_t pos = 0, characters = 0;
  while (pos < raw.size() && characters < shown_name_length) {
    uint32_t code = 0;
    const size_t length = utf8_sequence(data + pos, raw.size() - pos, &code);
    if (length == 0 || hidden(code)) {
      out += replacement;
    } else {
      out.append(raw, pos, length);
    }
    // A malformed sequence has length 0 and moves on by one byte, so the loop always advances: A,
    // 0xff, B gives A, U+FFFD, B.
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
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and pass
    // for controls.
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

// Negative spans count as zero and the rest is cut, not rounded: 3725000 ms is 3725 s, shown as "1
// h 2 min".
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
