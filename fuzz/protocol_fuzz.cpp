// The protocol's parsers on any datagram. Whatever a parser accepts, the
// matching builder must write back exactly the bytes it read (the layout's
// prefix of the datagram; bytes after the layout are ignored), the name must
// be the one recognise_message reports, and the decoded "collision" values
// must survive a second encoding unchanged.
#include <cstring>
#include <initializer_list>

#include "fuzz/fuzz.h"
#include "protocol/protocol.h"

namespace {

uint8_t out[packet_capacity];

// The rebuilt message is the datagram's first `length` bytes.
void check_prefix(const uint8_t* data, size_t size, size_t length) {
  FUZZ_CHECK(length > 0);
  FUZZ_CHECK(length <= size);
  FUZZ_CHECK(std::memcmp(out, data, length) == 0);
}

// A text field of the datagram as a C string (it holds no zero byte).
const char* c_string(const char* text, size_t length, char (&buffer)[packet_capacity + 1]) {
  FUZZ_CHECK(length <= packet_capacity);
  FUZZ_CHECK(std::memchr(text, 0, length) == nullptr);
  std::memcpy(buffer, text, length);
  buffer[length] = 0;
  return buffer;
}

void check_collision_value(float v) {
  // q / 65536 - 100 is a float on the 2^-16 grid, so it encodes exactly and
  // decodes to itself.
  FUZZ_CHECK(offset_fixed_point_value(offset_fixed_point(v)) == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > packet_capacity) return 0;  // no party receives more
  const message_kind kind = recognise_message(data, size);
  int parsed = 0;
  char text[packet_capacity + 1];

  connect_message connect;
  if (parse_connect(data, size, &connect)) {
    ++parsed;
    FUZZ_CHECK(kind == message_connect);
    const char* name = c_string(connect.name, connect.name_length, text);
    const size_t length = build_connect(out, sizeof out, name, connect.color);
    FUZZ_CHECK(length == connect_size(connect.name_length));
    check_prefix(data, size, length);
    char pseudo[pseudo_size];
    copy_pseudo(pseudo, connect.name, connect.name_length);
    FUZZ_CHECK(std::strlen(pseudo) <= pseudo_max_length);
  }
  if (parse_disconnect(data, size)) {
    ++parsed;
    FUZZ_CHECK(kind == message_disconnect);
    check_prefix(data, size, build_disconnect(out, sizeof out));
  }
  if (parse_disconnected(data, size)) {
    ++parsed;
    FUZZ_CHECK(kind == message_disconnected);
    check_prefix(data, size, build_disconnected(out, sizeof out));
  }
  keys_message keys;
  if (parse_keys(data, size, &keys)) {
    ++parsed;
    FUZZ_CHECK(kind == message_keys);
    const size_t length =
        build_keys(out, sizeof out, keys.first_tick, keys.x, keys.y, keys.keys, keys.key_count);
    FUZZ_CHECK(length == keys_size(keys.key_count));
    check_prefix(data, size, length);
  }
  track_message track;
  if (parse_track(data, size, &track)) {
    ++parsed;
    FUZZ_CHECK(kind == message_track);
    const char* name = c_string(track.name, track.name_length, text);
    const size_t length =
        build_track(out, sizeof out, track.start, name, track.first_tick, track.network_speed);
    FUZZ_CHECK(length == track_size(track.name_length));
    check_prefix(data, size, length);
  }
  positions_message positions;
  if (parse_positions(data, size, &positions)) {
    ++parsed;
    FUZZ_CHECK(kind == message_positions);
    writer w = begin_positions(out, sizeof out, positions.server_tick);
    size_t entries = 0;
    positions_entry e;
    while (read_positions_entry(&positions, entries, &e)) {
      append_positions_entry(&w, e);
      ++entries;
    }
    // Entries stop at the count or at the bytes received, whichever is first.
    FUZZ_CHECK(entries <= positions.count);
    FUZZ_CHECK(positions_size(entries) <= size);
    FUZZ_CHECK(entries == positions.count || positions_size(entries + 1) > size);
    const size_t length = end_positions(&w, positions.player_tick);
    FUZZ_CHECK(length == positions_size(entries));
    // The count the builder writes is the entries appended; the rest is the
    // datagram's own bytes.
    if (entries == positions.count) {
      check_prefix(data, size, length);
    } else {
      FUZZ_CHECK(std::memcmp(out, data, positions_count_offset) == 0);
      FUZZ_CHECK(std::memcmp(out + positions_header_size, data + positions_header_size,
                             length - positions_header_size) == 0);
    }
  }
  collision_message collision;
  if (parse_collision(data, size, &collision)) {
    ++parsed;
    FUZZ_CHECK(kind == message_collision);
    reader r = make_reader(data, size);
    size_t name_length;
    read_text(&r, &name_length);
    read_u32(&r);
    uint32_t q[4];
    for (uint32_t& v : q) v = read_u32(&r);
    FUZZ_CHECK(!r.failed);
    check_prefix(data, size,
                 build_collision_values(out, sizeof out, collision.tick, q[0], q[1], q[2], q[3]));
    for (float v : {collision.x, collision.y, collision.speed, collision.angle})
      check_collision_value(v);
    // The server's side: a car holding the decoded values sends them again.
    car c{};
    c.x = collision.x;
    c.y = collision.y;
    c.speed = collision.speed;
    c.angle = collision.angle;
    const car before = c;
    FUZZ_CHECK(build_collision(out, sizeof out, collision.tick, &c) == collision_size);
    FUZZ_CHECK(std::memcmp(&c, &before, sizeof c) == 0);
    collision_message again;
    FUZZ_CHECK(parse_collision(out, collision_size, &again));
    FUZZ_CHECK(std::memcmp(&again, &collision, sizeof again) == 0);
  }
  finish_message finish;
  if (parse_finish(data, size, &finish)) {
    ++parsed;
    FUZZ_CHECK(kind == message_finish);
    writer w = begin_finish(out, sizeof out);
    finish_entry e;
    uint16_t entries = 0;
    while (next_finish_entry(&finish, &e)) {
      write_text_n(&w, e.text, e.text_length);
      write_u16(&w, e.color);
      ++entries;
    }
    FUZZ_CHECK(entries == finish.count);
    check_prefix(data, size, end_finish(&w, entries));
  }

  // Names are exact: at most one parser accepts, and only for its own name.
  FUZZ_CHECK(parsed <= 1);
  if (kind == message_unknown) FUZZ_CHECK(parsed == 0);
  FUZZ_CHECK(message_kind_name(kind) != nullptr);
  return 0;
}
