// The public list's handling of outside bytes: any announcement body, and
// any name shown on its pages. A body the parser accepts has its fields in
// range and a name taken from the body itself; whatever a name holds, what is
// shown of it is valid UTF-8 of at most 79 characters without controls, and
// its HTML and JSON forms hold no markup or unescaped quote.
#include <string>

#include "fuzz/fuzz.h"
#include "listserver/listserver.h"

namespace {

// Counts the characters of valid UTF-8 (shortest forms, no surrogates, at
// most U+10FFFF); -1 when the text is not valid. Controls count as invalid.
long utf8_characters(const std::string& text) {
  long characters = 0;
  for (size_t i = 0; i < text.size(); ++characters) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80                ? 1
               : b >= 0xc2 && b < 0xe0 ? 2
               : b >= 0xe0 && b < 0xf0 ? 3
               : b >= 0xf0 && b < 0xf5 ? 4
                                       : 0;
    if (n == 0 || i + n > text.size()) return -1;
    uint32_t c = n == 1 ? b : b & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xc0) != 0x80) return -1;
      c = (c << 6) | (t & 0x3f);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) return -1;
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return -1;
    i += n;
  }
  return characters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* body = reinterpret_cast<const char*>(data);
  announcement a;
  if (parse_announcement(body, size, &a) == parse_result::ok) {
    FUZZ_CHECK(size <= max_body_size);
    FUZZ_CHECK(a.players >= 0 && a.players <= max_players);
    FUZZ_CHECK(a.port >= 1);
    FUZZ_CHECK(!a.version.empty());
    FUZZ_CHECK(std::string(body, size).find("name=" + a.name + "&clients=") != std::string::npos);
  }

  const std::string raw(body, size);
  const std::string shown = shown_name(raw);
  const long characters = utf8_characters(shown);
  FUZZ_CHECK(characters >= 0);
  FUZZ_CHECK(characters <= static_cast<long>(shown_name_length));
  FUZZ_CHECK(characters == static_cast<long>(shown_name_length) || size <= shown_name_length * 4);
  const std::string html = html_escape(shown);
  FUZZ_CHECK(html.find_first_of("<>\"'") == std::string::npos);
  const std::string json = json_escape(shown);
  for (size_t i = 0; i < json.size(); ++i) {
    FUZZ_CHECK(static_cast<unsigned char>(json[i]) >= 0x20);
    if (json[i] == '\\') {
      ++i;  // the escaped character
    } else {
      FUZZ_CHECK(json[i] != '"');
    }
  }
  return 0;
}
