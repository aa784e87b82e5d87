/*
 * Turns the raw body of an announcement into its parts, or into the reason it is refused. Fields
 * are read from the left until the name begins, and the player count is then looked for from the
 * right, because the name is unencoded and may hold separators itself. The caller's result is
 * written only after the whole body has passed the checks.
 */
#include <cstring>

#include "listserver/listserver.h"

namespace {

constexpr const char name_field[] = "name=";
constexpr size_t name_field_size = sizeof name_field - 1;
constexpr const char clients_field[] = "&clients=";
constexpr size_t clients_field_size = sizeof clients_field - 1;

bool starts_with(const char* data, size_t size, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return size >= n && std::memcmp(data, prefix, n) == 0;
}

// Start of the last occurrence of `needle` in [data, data + size), or size.
size_t find_last(const char* data, size_t size, const char* needle, size_t needle_size) {
  // The loop counts down from the last place where the needle fits: size 12 and needle size 9 try
  // 3, 2, 1, 0. A match can never be at size, so that value means none was found.
  if (size < needle_size) return size;
  for (size_t i = size - needle_size + 1; i-- > 0;) {
    if (std::memcmp(data + i, needle, needle_size) == 0) return i;
  }
  return size;
}

// A decimal number of 1 to `digits` digits and nothing else; -1 otherwise.
long decimal(const char* data, size_t size, size_t digits) {
  // The limit on digits also keeps value from overflowing: five digits reach 99999 at most.
  if (size == 0 || size > digits) return -1;
  long value = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < '0' || data[i] > '9') return -1;
    value = value * 10 + (data[i] - '0');
  }
  return value;
}

}  // namespace

const char* parse_result_text(parse_result r) {
  switch (r) {
    case parse_result::ok:
      return "ok";
    case parse_result::too_large:
      return "body too large";
    case parse_result::no_version:
      return "no version";
    case parse_result::no_port:
      return "no port";
    case parse_result::bad_port:
      return "port out of range";
    case parse_result::no_name:
      return "no name";
    case parse_result::no_clients:
      return "no clients";
    case parse_result::bad_clients:
      return "clients out of range";
  }
  return "?";
}

parse_result parse_announcement(const char* body, size_t size, announcement* out) {
  if (size > max_body_size) return parse_result::too_large;

  // The fields before the name, up to the first field that is the name.
  bool have_version = false, have_port = false;
  long port = -1;
  std::string version;
  size_t pos = 0;
  size_t name_start = 0;
  bool have_name = false;
  while (pos < size) {
    // Tested against the rest of the body and not a single field, since the name may hold '&'.
    // Reading stops here, so a version or port behind the name is taken as part of it.
    if (starts_with(body + pos, size - pos, name_field)) {
      name_start = pos + name_field_size;
      have_name = true;
      break;
    }
    const void* amp = std::memchr(body + pos, '&', size - pos);
    const size_t end = amp ? static_cast<size_t>(static_cast<const char*>(amp) - body) : size;
    const char* field = body + pos;
    const size_t length = end - pos;
    if (starts_with(field, length, "version=")) {
      // A repeated field replaces the earlier one, so an empty second version counts as missing.
      version.assign(field + 8, length - 8);
      have_version = !version.empty();
    } else if (starts_with(field, length, "port=")) {
      have_port = true;
      port = decimal(field + 5, length - 5, 5);
    }
    if (!amp) break;
    pos = end + 1;
  }
  if (!have_version) return parse_result::no_version;
  if (!have_port) return parse_result::no_port;
  if (port < 1 || port > 65535) return parse_result::bad_port;
  if (!have_name) return parse_result::no_name;

  const size_t rest = size - name_start;
  const size_t clients_at = find_last(body + name_start, rest, clients_field, clients_field_size);
  if (clients_at == rest) return parse_result::no_clients;
  const char* digits = body + name_start + clients_at + clients_field_size;
  // With "A&clients=B&clients=3" and a line feed after "name=", rest is 22 and clients_at 11,
  // which leaves 2 bytes here and makes the name "A&clients=B".
  size_t digits_size = rest - clients_at - clients_field_size;
  // The race server ends its body with a line feed; a form may not.
  if (digits_size > 0 && digits[digits_size - 1] == '\n') --digits_size;
  if (digits_size > 0 && digits[digits_size - 1] == '\r') --digits_size;
  const long players = decimal(digits, digits_size, 2);
  if (players < 0 || players > max_players) return parse_result::bad_clients;

  out->version = version;
  out->port = static_cast<uint16_t>(port);
  out->name.assign(body + name_start, clients_at);
  out->players = static_cast<int>(players);
  return parse_result::ok;
}
