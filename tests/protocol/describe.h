#ifndef RALLOX_TESTS_PROTOCOL_DESCRIBE_H
#define RALLOX_TESTS_PROTOCOL_DESCRIBE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/protocol.h"

// Spells out an exact byte string from a literal, zero bytes included.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

// Parses the datagram with the parser of `kind` and prints every field,
// every positions entry and every finish entry; "fail" when the parse
// refuses it. Touches every byte that a pointer it was given covers, so a
// field running past the datagram shows in the sanitizer build.
std::string describe(message_kind kind, const uint8_t* data, size_t size);
std::string describe(message_kind kind, const std::string& bytes);

// One valid datagram of each layout, with the parse it must give.
struct sample {
  const char* label;
  message_kind kind;
  std::string bytes;
  std::string parsed;
};
const std::vector<sample>& samples();

// The bytes in a heap block of exactly their size, so that AddressSanitizer
// reports any read past the end.
struct exact_copy {
  explicit exact_copy(const std::string& bytes);
  exact_copy(const uint8_t* bytes, size_t size);
  ~exact_copy();
  exact_copy(const exact_copy&) = delete;
  exact_copy& operator=(const exact_copy&) = delete;
  uint8_t* data;
  size_t size;
};

#endif
