/*
 * Turns datagrams into one line of text, so that a test can compare a whole parse with a single
 * string. The describe that takes a string first puts the bytes in an exact_copy and then calls
 * the one that takes a pointer, which runs the parser of the requested kind and prints what it
 * handed out. Parsed texts point into the datagram, so the block has to live until the line is
 * built. The samples table pairs valid datagrams with the lines they must give, and the tests use
 * it as their common reference.
 */
#include "describe.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::string text(const char* p, size_t n) {
  // Copying the bytes reads each of them.
  return std::string(p, n);
}

// The attribute lets the compiler check the arguments against the format string; it is placed on a
// separate declaration because GCC does not accept it there on a definition.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the result at 255 characters. Names and key strings can be longer than that, so
  // callers append them with text() and format only numbers here.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

}  // namespace

std::string describe(message_kind kind, const uint8_t* data, size_t size) {
  switch (kind) {
    case message_connect: {
      connect_message m;
      if (!parse_connect(data, size, &m)) return "fail";
      return "connect " + text(m.name, m.name_length) + fmt(" color=%u", m.color);
    }
    case message_disconnect:
      return parse_disconnect(data, size) ? "disconnect" : "fail";
    case message_disconnected:
      return parse_disconnected(data, size) ? "disconnected" : "fail";
    case message_keys: {
      keys_message m;
      if (!parse_keys(data, size, &m)) return "fail";
      return fmt("keys first=%u x=%d y=%d keys=", m.first_tick, m.x, m.y) +
             text(m.keys, m.key_count);
    }
    case message_track: {
      track_message m;
      if (!parse_track(data, size, &m)) return "fail";
      return fmt("track start=%u name=", m.start) + text(m.name, m.name_length) +
             fmt(" first=%u speed=%u", m.first_tick, m.network_speed);
    }
    case message_positions: {
      positions_message m;
      if (!parse_positions(data, size, &m)) return "fail";
      std::string s =
          fmt("positions server=%u player=%u count=%u", m.server_tick, m.player_tick, m.count);
      // m.count is what the header claims, not what arrived. The first entry that cannot be read
      // adds " short" and ends the loop, so a count of 3 with one entry prints that entry and then
      // the marker.
      for (size_t i = 0; i < m.count; ++i) {
        positions_entry e;
        if (!read_positions_entry(&m, i, &e)) {
          s += " short";
          break;
        }
        s += fmt(" [%u,%u,%u,%u,%u,%u,%u]", e.x, e.y, e.angle, e.color, e.braking, e.reversing,
                 e.stopped);
      }
      positions_entry e;
      // The index m.count is one past the last valid entry and must be refused even when the
      // datagram has bytes there. The marker makes a parser that allows it fail the string
      // comparison.
      if (read_positions_entry(&m, m.count, &e)) s += " entry past count";
      return s;
    }
    case message_collision: {
      collision_message m;
      if (!parse_collision(data, size, &m)) return "fail";
      // Nine significant digits are enough to tell any two different floats apart, so a value that
      // is off by one bit changes the line.
      return fmt("collision tick=%u x=%.9g y=%.9g speed=%.9g angle=%.9g", m.tick, m.x, m.y, m.speed,
                 m.angle);
    }
    case message_finish: {
      finish_message m;
      if (!parse_finish(data, size, &m)) return "fail";
      std::string s = fmt("finish count=%u", m.count);
      finish_entry e;
      while (next_finish_entry(&m, &e))
        s += " [" + text(e.text, e.text_length) + fmt("|%u]", e.color);
      // next_finish_entry advances m.next, so after the loop it tells how many entries were handed
      // out, compared with the count in the header.
      if (m.next != m.count) s += " short";
      return s;
    }
    case message_unknown:
      break;
  }
  return "unknown";
}

std::string describe(message_kind kind, const std::string& bytes) {
  // The copy lives until the return value is complete, which keeps the parsed pointers valid while
  // they are printed.
  exact_copy copy(bytes);
  return describe(kind, copy.data, copy.size);
}

exact_copy::exact_copy(const std::string& bytes)
    : exact_copy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}

exact_copy::exact_copy(const uint8_t* bytes, size_t n) : data(new uint8_t[n]), size(n) {
  // With n of 0 the source may be null, which memcpy does not allow; new uint8_t[0] still gives a
  // pointer that delete[] accepts.
  if (n > 0) std::memcpy(data, bytes, n);
}

exact_copy::~exact_copy() { delete[] data; }

// The list is built on the first call and lives until the program ends, so references to its
// samples stay valid. The literals are split because a hex escape takes every hex digit after it:
// "\x01" "Beach" in one piece would swallow the B, e, a and c.
const std::vector<sample>& samples() {
  // clang-format off
  static const std::vector<sample> list = {
      {"connect", message_connect, BYTES("connect\0" "Bob\0" "\x00\x07"), "connect Bob color=7"},
      {"connect empty name", message_connect, BYTES("connect\0" "\0" "\x01\x02"), "connect  color=258"},
      {"disconnect", message_disconnect, BYTES("disconnect\0"), "disconnect"},
      {"keys", message_keys,
       BYTES("keys\0" "\x01\x02\x03\x04" "\xff\xff\xff\xff" "\x7f\xff\xff\xff" "IAP\0"),
       "keys first=16909060 x=-1 y=2147483647 keys=IAP"},
      {"keys without characters", message_keys,
       BYTES("keys\0" "\x00\x00\x00\x2a" "\x00\x00\x01\x2c" "\xff\xff\xfe\xd4" "\0"),
       "keys first=42 x=300 y=-300 keys="},
      {"track", message_track,
       BYTES("track\0" "\x01" "Beach\0" "\x00\x00\x4e\x20" "\x00\x00\x00\x0a"),
       "track start=1 name=Beach first=20000 speed=10"},
      {"positions alone", message_positions,
       BYTES("positions\0" "\x00\x00\x00\x0a" "\x00\x00\x00\x07" "\x00\x00"),
       "positions server=10 player=7 count=0"},
      {"positions", message_positions,
       BYTES("positions\0" "\x80\x00\x00\x01" "\xff\xff\xff\xfe" "\x00\x02"
             "\x00\x7b" "\x00\x00" "\x18\x8b" "\x00\x03" "\x00\x01" "\x00\x00" "\x00\x01"
             "\xff\xff" "\x11\x70" "\x00\x00" "\x00\x01" "\x00\x00" "\x00\x01" "\x00\x00"),
       "positions server=2147483649 player=4294967294 count=2 [123,0,6283,3,1,0,1] "
       "[65535,4464,0,1,0,1,0]"},
      {"collision", message_collision,
       BYTES("collision\0" "\x00\x00\x00\x05" "\x00\x64\x00\x00" "\x00\x63\x80\x00"
             "\x00\x63\xff\xff" "\x00\x65\x40\x00"),
       "collision tick=5 x=0 y=-0.5 speed=-1.52587891e-05 angle=1.25"},
      {"disconnected", message_disconnected, BYTES("disconnected\0"), "disconnected"},
      {"finish", message_finish,
       BYTES("finish\0" "\x00\x02" "Bob : 97\0" "\x00\x03" "Al : 0\0" "\x01\x02"),
       "finish count=2 [Bob : 97|3] [Al : 0|258]"},
      {"finish empty", message_finish, BYTES("finish\0" "\x00\x00"), "finish count=0"},
  };
  // clang-format on
  return list;
}
