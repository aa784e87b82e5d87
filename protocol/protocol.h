#ifndef RALLOX_PROTOCOL_PROTOCOL_H
#define RALLOX_PROTOCOL_PROTOCOL_H

// The race protocol between the server and its players: one UDP datagram per
// message, a zero-terminated lower-case name first, then big-endian fields
// with no padding. Everything here works on caller-owned buffers and never
// allocates; every read stays inside the bytes received and every write
// inside the buffer's capacity.

#include <cstddef>
#include <cstdint>

#include "core/car.h"
#include "rules/race_rules.h"

// Capacity of every party's datagram buffer; no message is larger.
constexpr size_t packet_capacity = 1024;
// The UDP port a server listens on unless told otherwise.
constexpr uint16_t default_server_port = race_port;

// A player's name as the server stores it: at most 79 bytes and a zero.
constexpr size_t pseudo_size = 80;
constexpr size_t pseudo_max_length = pseudo_size - 1;

// ---------------------------------------------------------------------------
// Bounded reader. Each read checks the bytes left; a read that would pass
// `size` reads nothing, returns 0 (or nullptr) and sets `failed`, which stays
// set, so a caller may read every field and test `failed` once at the end.

struct reader {
  const uint8_t* data;
  size_t size;  // bytes actually received
  size_t pos;
  bool failed;
};

reader make_reader(const uint8_t* data, size_t size);
size_t reader_remaining(const reader* r);  // 0 once failed
uint8_t read_u8(reader* r);
uint16_t read_u16(reader* r);
uint32_t read_u32(reader* r);
int32_t read_i32(reader* r);  // two's-complement bit pattern of a u32
// Returns a pointer to the next `count` bytes and moves past them.
const uint8_t* read_bytes(reader* r, size_t count);
// Zero-terminated text: returns its first byte and stores its length
// (without the zero) in *length, then moves past the zero byte. Fails when
// no zero byte lies within the bytes left; *length is then 0.
const char* read_text(reader* r, size_t* length);

// ---------------------------------------------------------------------------
// Bounded writer, the same sticky failure: a write that would pass `capacity`
// writes nothing and sets `failed`.

struct writer {
  uint8_t* data;
  size_t capacity;
  size_t pos;  // bytes written so far: the datagram length
  bool failed;
};

writer make_writer(uint8_t* data, size_t capacity);
void write_u8(writer* w, uint8_t value);
void write_u16(writer* w, uint16_t value);
void write_u32(writer* w, uint32_t value);
void write_i32(writer* w, int32_t value);
void write_bytes(writer* w, const void* bytes, size_t count);
// `count` bytes of text followed by one zero byte.
void write_text_n(writer* w, const char* text, size_t count);
// A zero-terminated C string including its zero byte.
void write_text(writer* w, const char* text);
// Overwrite a field already written (offset + field size <= pos).
void patch_u16(writer* w, size_t offset, uint16_t value);
void patch_u32(writer* w, size_t offset, uint32_t value);
// The datagram length, or 0 when any write failed.
size_t writer_length(const writer* w);

// ---------------------------------------------------------------------------
// Encodings.

// A real position reduced to an integer by truncation toward zero. Values
// beyond the int32 range saturate and NaN gives 0, so that no input is
// undefined behaviour; positions on a track are far inside the range.
int32_t truncate_coordinate(float v);

// Offset fixed-point value, used by "collision": q = (v + 100) * 65536 with
// the sum rounded to a 64-bit mantissa (round to nearest, ties to even) and
// the product truncated toward zero; computed in integers, the same on every
// target. Covers -100 <= v < 32668; below -100 gives 0 and from 65436 on,
// past the u32 range, 0xffffffff (and NaN 0) rather than undefined behaviour.
uint32_t offset_fixed_point(float v);
// The receiver's side: q / 65536 - 100, q unsigned, rounded once to float.
float offset_fixed_point_value(uint32_t q);

// 'A' plus the four key bits of one tick ('A' no key ... 'P' all four).
char key_character(int keys);
// The key value of a received character: its byte as signed 8-bit, minus 65.
// Bytes outside 'A'..'P' are not refused; the physics looks at the low four
// bits only.
int key_value(char c);

// ---------------------------------------------------------------------------
// Message names and sizes.

enum message_kind {
  message_unknown = 0,
  message_connect,
  message_disconnect,
  message_keys,
  message_track,
  message_positions,
  message_collision,
  message_disconnected,
  message_finish,
};

// Compares the bytes up to the first zero byte with the eight names, exactly.
// A datagram without a zero byte has no recognisable name.
message_kind recognise_message(const uint8_t* data, size_t size);
// The name of a kind ("connect", ...), "" for message_unknown.
const char* message_kind_name(message_kind kind);

constexpr size_t connect_size(size_t name_length) { return 11 + name_length; }
constexpr size_t disconnect_size = 11;
constexpr size_t keys_size(size_t key_count) { return 18 + key_count; }
constexpr size_t track_size(size_t name_length) { return 16 + name_length; }
constexpr size_t positions_header_size = 20;
constexpr size_t positions_entry_size = 14;
constexpr size_t positions_size(size_t count) {
  return positions_header_size + positions_entry_size * count;
}
constexpr size_t collision_size = 30;
constexpr size_t disconnected_size = 13;
constexpr size_t finish_header_size = 9;
constexpr size_t finish_max_entries = race_finish_ranks;
// "%s : %d" with a 79-byte name and an 11-character score, its zero byte and
// the u16 colour.
constexpr size_t finish_entry_max_size = pseudo_max_length + 3 + 11 + 1 + 2;
constexpr size_t finish_max_size = finish_header_size + finish_max_entries * finish_entry_max_size;

static_assert(positions_size(31) == 454, "31 other players");
static_assert(positions_size(31) <= packet_capacity, "largest positions fits the buffer");
static_assert(finish_max_size == 969, "ten 79-character names");
static_assert(finish_max_size <= packet_capacity, "largest finish fits the buffer");

// Offsets that the builders patch after the entries are known.
constexpr size_t positions_player_tick_offset = 14;
constexpr size_t positions_count_offset = 18;
constexpr size_t finish_count_offset = 7;
// Where a "keys" message holds its first tick and its first key.
constexpr size_t keys_first_tick_offset = 5;
constexpr size_t keys_first_key_offset = 17;
static_assert(keys_first_key_offset + 1 == keys_size(0), "the keys end the message");

// ---------------------------------------------------------------------------
// Parsing. Each parse_* checks the name exactly, then reads the fields by the
// layout. It returns false, leaving nothing to use, when the name differs,
// the datagram is shorter than the layout, or a text field has no zero byte
// within the datagram. Bytes after the layout are ignored. Pointers in the
// records point into the datagram and live as long as it does.

struct connect_message {
  const char* name;  // not zero-terminated by contract; use name_length
  size_t name_length;
  uint16_t color;
};
bool parse_connect(const uint8_t* data, size_t size, connect_message* out);
// Copies a name into the server's 80-byte record, cut to 79 bytes, always
// zero-terminated.
void copy_pseudo(char (&pseudo)[pseudo_size], const char* name, size_t name_length);

bool parse_disconnect(const uint8_t* data, size_t size);
bool parse_disconnected(const uint8_t* data, size_t size);

struct keys_message {
  uint32_t first_tick;  // compare as int32_t on the server
  int32_t x;
  int32_t y;
  const char* keys;  // key characters, oldest first, up to the zero byte
  size_t key_count;
};
bool parse_keys(const uint8_t* data, size_t size, keys_message* out);

struct track_message {
  uint8_t start;  // 1 at a race start, 0 in reply to "connect"
  const char* name;
  size_t name_length;
  uint32_t first_tick;
  uint32_t network_speed;
};
bool parse_track(const uint8_t* data, size_t size, track_message* out);
// After a "track" with a start flag a player counts down this many pauses
// before its first race pass. The server's replay limit allows for the lead
// this gives a player over the server's own pause, so both ends read it here.
constexpr uint32_t countdown_step_ms = 1000;
constexpr int32_t countdown_steps = 5;

// The header of "positions" (the bot reads nothing else). parse_positions
// needs the 20 header bytes; the entries are read on demand, each bounded by
// `count` and by the bytes received.
struct positions_message {
  uint32_t server_tick;
  uint32_t player_tick;  // the receiver's own tick: keys before it are simulated
  uint16_t count;
  const uint8_t* data;  // the whole datagram, for read_positions_entry
  size_t size;
};
bool parse_positions(const uint8_t* data, size_t size, positions_message* out);

// One entry, each field the low 16 bits of the car's value.
struct positions_entry {
  uint16_t x;
  uint16_t y;
  uint16_t angle;  // angle * 1000, truncated
  uint16_t color;
  uint16_t braking;
  uint16_t reversing;
  uint16_t stopped;
};
// Reads entry `index`; false when index >= count or the entry would pass the
// bytes received.
bool read_positions_entry(const positions_message* m, size_t index, positions_entry* out);
// The entry the server sends for a car.
positions_entry positions_entry_of(const car* c);

// "collision", the four car fields decoded (q / 65536 - 100 as float).
struct collision_message {
  uint32_t tick;  // the player's clock restarts here
  float x;
  float y;
  float speed;
  float angle;
};
bool parse_collision(const uint8_t* data, size_t size, collision_message* out);

struct finish_entry {
  const char* text;  // "%s : %d", pseudo and score
  size_t text_length;
  uint16_t color;
};
// parse_finish checks that all `count` entries lie within the datagram;
// next_finish_entry then hands them out in order.
struct finish_message {
  uint16_t count;
  uint16_t next;   // index of the entry next_finish_entry returns
  reader entries;  // positioned at that entry
};
bool parse_finish(const uint8_t* data, size_t size, finish_message* out);
// False once all `count` entries have been read.
bool next_finish_entry(finish_message* m, finish_entry* out);

// ---------------------------------------------------------------------------
// Building. Each build_* writes the message field by field from the start of
// `buffer` and returns its length, exactly the message size; 0 when it would
// not fit in `capacity` (nothing past it is written).

// `name` zero-terminated; the bot's colour is 0..15.
size_t build_connect(uint8_t* buffer, size_t capacity, const char* name, uint16_t color);
size_t build_disconnect(uint8_t* buffer, size_t capacity);
size_t build_disconnected(uint8_t* buffer, size_t capacity);
size_t build_keys(uint8_t* buffer, size_t capacity, uint32_t first_tick, int32_t x, int32_t y,
                  const char* keys, size_t key_count);
size_t build_track(uint8_t* buffer, size_t capacity, uint8_t start, const char* name,
                   uint32_t first_tick, uint32_t network_speed);

// "collision" from q values already encoded.
size_t build_collision_values(uint8_t* buffer, size_t capacity, uint32_t tick, uint32_t x,
                              uint32_t y, uint32_t speed, uint32_t angle);
// "collision" for a car: encodes x, y, speed and angle, stores each decoded
// value back into *c (so the car holds exactly what the player will decode)
// and writes the q values. The other car fields are untouched. When the
// message does not fit, returns 0 and leaves *c unchanged.
size_t build_collision(uint8_t* buffer, size_t capacity, uint32_t tick, car* c);

// "positions": begin, append one entry per other active player, end.
// end_positions fills in the receiver's tick (offset 14) and the count of
// entries appended (offset 18) and returns the length, 20 + 14 * count.
writer begin_positions(uint8_t* buffer, size_t capacity, uint32_t server_tick);
void append_positions_entry(writer* w, const positions_entry& e);
void append_positions_car(writer* w, const car* c);  // positions_entry_of(c)
size_t end_positions(writer* w, uint32_t player_tick);

// "finish": begin, append up to ten entries best first, end with the count
// (written at offset 7). An entry is "%s : %d" of pseudo and score, its zero
// byte, then the colour.
writer begin_finish(uint8_t* buffer, size_t capacity);
void append_finish_entry(writer* w, const char* pseudo, int32_t score, uint16_t color);
size_t end_finish(writer* w, uint16_t count);

#endif
