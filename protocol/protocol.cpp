#include "protocol.h"

#include <SDL_endian.h>

#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Reader

reader make_reader(const uint8_t* data, size_t size) {
  reader r;
  r.data = data;
  r.size = data ? size : 0;
  r.pos = 0;
  r.failed = false;
  return r;
}

size_t reader_remaining(const reader* r) {
  return r->failed || r->pos > r->size ? 0 : r->size - r->pos;
}

// Compares the bytes left with what is asked for; never forms a pointer
// beyond the end.
static bool reader_take(reader* r, size_t count) {
  if (r->failed || r->pos > r->size || r->size - r->pos < count) {
    r->failed = true;
    return false;
  }
  return true;
}

uint8_t read_u8(reader* r) {
  if (!reader_take(r, 1)) return 0;
  return r->data[r->pos++];
}

// SDL_net's SDLNet_Read16/32 macros load through a cast Uint16*/Uint32*
// pointer, a misaligned access at the odd offsets the layouts have, so the
// bytes are copied out first and swapped with SDL's byte-order helpers.
uint16_t read_u16(reader* r) {
  if (!reader_take(r, 2)) return 0;
  Uint16 v;
  std::memcpy(&v, r->data + r->pos, 2);
  r->pos += 2;
  return SDL_SwapBE16(v);
}

uint32_t read_u32(reader* r) {
  if (!reader_take(r, 4)) return 0;
  Uint32 v;
  std::memcpy(&v, r->data + r->pos, 4);
  r->pos += 4;
  return SDL_SwapBE32(v);
}

int32_t read_i32(reader* r) { return static_cast<int32_t>(read_u32(r)); }

const uint8_t* read_bytes(reader* r, size_t count) {
  if (!reader_take(r, count)) return nullptr;
  const uint8_t* p = r->data + r->pos;
  r->pos += count;
  return p;
}

const char* read_text(reader* r, size_t* length) {
  *length = 0;
  size_t left = reader_remaining(r);
  if (left == 0) {
    r->failed = true;
    return nullptr;
  }
  const uint8_t* start = r->data + r->pos;
  const void* zero = std::memchr(start, 0, left);
  if (!zero) {
    r->failed = true;
    return nullptr;
  }
  size_t n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - start);
  r->pos += n + 1;
  *length = n;
  return reinterpret_cast<const char*>(start);
}

// ---------------------------------------------------------------------------
// Writer

writer make_writer(uint8_t* data, size_t capacity) {
  writer w;
  w.data = data;
  w.capacity = data ? capacity : 0;
  w.pos = 0;
  w.failed = false;
  return w;
}

static bool writer_take(writer* w, size_t count) {
  if (w->failed || w->pos > w->capacity || w->capacity - w->pos < count) {
    w->failed = true;
    return false;
  }
  return true;
}

void write_u8(writer* w, uint8_t value) {
  if (!writer_take(w, 1)) return;
  w->data[w->pos++] = value;
}

void write_u16(writer* w, uint16_t value) {
  if (!writer_take(w, 2)) return;
  Uint16 v = SDL_SwapBE16(value);
  std::memcpy(w->data + w->pos, &v, 2);
  w->pos += 2;
}

void write_u32(writer* w, uint32_t value) {
  if (!writer_take(w, 4)) return;
  Uint32 v = SDL_SwapBE32(value);
  std::memcpy(w->data + w->pos, &v, 4);
  w->pos += 4;
}

void write_i32(writer* w, int32_t value) { write_u32(w, static_cast<uint32_t>(value)); }

void write_bytes(writer* w, const void* bytes, size_t count) {
  if (!writer_take(w, count)) return;
  if (count > 0) std::memcpy(w->data + w->pos, bytes, count);
  w->pos += count;
}

void write_text_n(writer* w, const char* text, size_t count) {
  if (w->failed || w->pos > w->capacity || w->capacity - w->pos < count ||
      w->capacity - w->pos - count < 1) {
    w->failed = true;
    return;
  }
  write_bytes(w, text, count);
  write_u8(w, 0);
}

void write_text(writer* w, const char* text) { write_text_n(w, text, std::strlen(text)); }

static bool patch_take(writer* w, size_t offset, size_t count) {
  if (w->failed || offset > w->pos || w->pos - offset < count) {
    w->failed = true;
    return false;
  }
  return true;
}

void patch_u16(writer* w, size_t offset, uint16_t value) {
  if (!patch_take(w, offset, 2)) return;
  Uint16 v = SDL_SwapBE16(value);
  std::memcpy(w->data + offset, &v, 2);
}

void patch_u32(writer* w, size_t offset, uint32_t value) {
  if (!patch_take(w, offset, 4)) return;
  Uint32 v = SDL_SwapBE32(value);
  std::memcpy(w->data + offset, &v, 4);
}

size_t writer_length(const writer* w) { return w->failed ? 0 : w->pos; }

// ---------------------------------------------------------------------------
// Encodings

int32_t truncate_coordinate(float v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// q is the truncation of (v + 100) * 65536 with the sum rounded to a 64-bit
// mantissa (round to nearest, ties to even), as the x87 extended format
// forms it; computed here from the float's bits in integers, so that every
// target gives the same q whatever its long double.
//
// The sum is exact unless v has bits below its 64-bit mantissa. For
// |v| >= 32 the sum lies in [0, 65536) and v's lowest bit is at least
// 2^-18: exact. For smaller |v| the sum lies in [64, 136), whose mantissa
// ends at 2^-57 (2^-56 from 128), and a float whose lowest bit is below
// that is smaller than 2^-32. A positive one leaves q at 6553600 however the
// sum rounds (the sum stays below 100 + 2^-16). A negative one gives
// 100 - |v|: within 2^-58 of 100 it rounds to 100 (at 2^-58 the tie goes
// to 100, whose mantissa is even), and otherwise to a value in
// [100 - 2^-16, 100), which q truncates to 6553599 like the exact sum.
// So q = 6553600 + floor(v * 65536), except 6553600 for v in [-2^-58, 0).
uint32_t offset_fixed_point(float v) {
  if (!(v >= -100.0f)) return 0;  // NaN and below the range
  // 65436 + 100 is 2^16: q would reach 2^32.
  if (v >= 65436.0f) return 0xffffffffu;
  if (v < 0.0f && v >= -0x1p-58f) return 6553600u;

  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool negative = (bits >> 31) != 0;
  const uint32_t biased = (bits >> 23) & 0xffu;
  uint64_t mantissa = bits & 0x7fffffu;
  int32_t exponent = -149;  // v = mantissa * 2^exponent
  if (biased != 0) {
    mantissa |= 0x800000u;
    exponent = static_cast<int32_t>(biased) - 150;
  }
  // floor(v * 2^16) = floor(+-mantissa * 2^(exponent + 16)); v < 2^16 keeps
  // the shift left below 9.
  const int32_t shift = exponent + 16;
  int64_t scaled = 0;
  if (shift >= 0) {
    scaled = static_cast<int64_t>(mantissa << shift);
  } else if (shift > -40) {
    const uint64_t cut = mantissa >> -shift;
    const bool rest = (mantissa & ((uint64_t{1} << -shift) - 1)) != 0;
    scaled = static_cast<int64_t>(cut);
    if (negative && rest) ++scaled;  // away from zero: the floor of a negative
  } else {
    scaled = mantissa != 0 ? (negative ? 1 : 0) : 0;  // mantissa < 2^24 <= 2^-shift
  }
  if (negative) scaled = -scaled;
  return static_cast<uint32_t>(6553600 + scaled);
}

// q / 65536 - 100 is exact in double (at most 32 significant bits), so the
// only rounding is the final one to float.
float offset_fixed_point_value(uint32_t q) {
  return static_cast<float>(static_cast<double>(q) / 65536.0 - 100.0);
}

char key_character(int keys) { return static_cast<char>('A' + (keys & 15)); }

int key_value(char c) { return static_cast<int>(static_cast<signed char>(c)) - 65; }

// ---------------------------------------------------------------------------
// Names

static const char* const names[] = {
    "",          "connect",   "disconnect",   "keys",   "track",
    "positions", "collision", "disconnected", "finish",
};

static const size_t name_lengths[] = {0, 7, 10, 4, 5, 9, 9, 12, 6};
static_assert(sizeof name_lengths / sizeof name_lengths[0] == sizeof names / sizeof names[0],
              "a length for each name");

const char* message_kind_name(message_kind kind) {
  if (kind < message_unknown || kind > message_finish) return "";
  return names[kind];
}

message_kind recognise_message(const uint8_t* data, size_t size) {
  reader r = make_reader(data, size);
  size_t length;
  const char* name = read_text(&r, &length);
  if (!name) return message_unknown;
  for (int k = message_connect; k <= message_finish; ++k) {
    if (name_lengths[k] == length && std::memcmp(names[k], name, length) == 0)
      return static_cast<message_kind>(k);
  }
  return message_unknown;
}

// Starts a parse: the datagram must carry exactly `name` before its first
// zero byte; the reader is left on the first field.
static bool parse_name(const uint8_t* data, size_t size, const char* name, reader* r) {
  *r = make_reader(data, size);
  size_t length;
  const char* got = read_text(r, &length);
  return got && length == std::strlen(name) && std::memcmp(got, name, length) == 0;
}

// ---------------------------------------------------------------------------
// Parsing

bool parse_connect(const uint8_t* data, size_t size, connect_message* out) {
  reader r;
  if (!parse_name(data, size, "connect", &r)) return false;
  connect_message m;
  m.name = read_text(&r, &m.name_length);
  m.color = read_u16(&r);
  if (r.failed) return false;
  *out = m;
  return true;
}

void copy_pseudo(char (&pseudo)[pseudo_size], const char* name, size_t name_length) {
  size_t n = name_length < pseudo_max_length ? name_length : pseudo_max_length;
  if (n > 0) std::memcpy(pseudo, name, n);
  pseudo[n] = 0;
}

bool parse_disconnect(const uint8_t* data, size_t size) {
  reader r;
  return parse_name(data, size, "disconnect", &r);
}

bool parse_disconnected(const uint8_t* data, size_t size) {
  reader r;
  return parse_name(data, size, "disconnected", &r);
}

bool parse_keys(const uint8_t* data, size_t size, keys_message* out) {
  reader r;
  if (!parse_name(data, size, "keys", &r)) return false;
  keys_message m;
  m.first_tick = read_u32(&r);
  m.x = read_i32(&r);
  m.y = read_i32(&r);
  m.keys = read_text(&r, &m.key_count);
  if (r.failed) return false;
  *out = m;
  return true;
}

bool parse_track(const uint8_t* data, size_t size, track_message* out) {
  reader r;
  if (!parse_name(data, size, "track", &r)) return false;
  track_message m;
  m.start = read_u8(&r);
  m.name = read_text(&r, &m.name_length);
  m.first_tick = read_u32(&r);
  m.network_speed = read_u32(&r);
  if (r.failed) return false;
  *out = m;
  return true;
}

bool parse_positions(const uint8_t* data, size_t size, positions_message* out) {
  reader r;
  if (!parse_name(data, size, "positions", &r)) return false;
  positions_message m;
  m.server_tick = read_u32(&r);
  m.player_tick = read_u32(&r);
  m.count = read_u16(&r);
  if (r.failed) return false;
  m.data = data;
  m.size = size;
  *out = m;
  return true;
}

bool read_positions_entry(const positions_message* m, size_t index, positions_entry* out) {
  if (index >= m->count) return false;
  size_t offset = positions_header_size + positions_entry_size * index;
  if (m->size < offset || m->size - offset < positions_entry_size) return false;
  reader r = make_reader(m->data, m->size);
  r.pos = offset;
  positions_entry e;
  e.x = read_u16(&r);
  e.y = read_u16(&r);
  e.angle = read_u16(&r);
  e.color = read_u16(&r);
  e.braking = read_u16(&r);
  e.reversing = read_u16(&r);
  e.stopped = read_u16(&r);
  if (r.failed) return false;
  *out = e;
  return true;
}

static uint16_t low16(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v)); }

positions_entry positions_entry_of(const car* c) {
  positions_entry e;
  e.x = low16(truncate_coordinate(c->x));
  e.y = low16(truncate_coordinate(c->y));
  // float times int, as the car fields are multiplied everywhere else
  e.angle = low16(truncate_coordinate(c->angle * 1000));
  e.color = low16(c->color);
  e.braking = low16(c->braking);
  e.reversing = low16(c->reversing);
  e.stopped = low16(c->stopped);
  return e;
}

bool parse_collision(const uint8_t* data, size_t size, collision_message* out) {
  reader r;
  if (!parse_name(data, size, "collision", &r)) return false;
  collision_message m;
  m.tick = read_u32(&r);
  m.x = offset_fixed_point_value(read_u32(&r));
  m.y = offset_fixed_point_value(read_u32(&r));
  m.speed = offset_fixed_point_value(read_u32(&r));
  m.angle = offset_fixed_point_value(read_u32(&r));
  if (r.failed) return false;
  *out = m;
  return true;
}

bool parse_finish(const uint8_t* data, size_t size, finish_message* out) {
  reader r;
  if (!parse_name(data, size, "finish", &r)) return false;
  finish_message m;
  m.count = read_u16(&r);
  m.next = 0;
  m.entries = r;
  // Walk every entry once so that a short datagram is refused as a whole.
  for (uint16_t i = 0; i < m.count && !r.failed; ++i) {
    size_t length;
    read_text(&r, &length);
    read_u16(&r);
  }
  if (r.failed) return false;
  *out = m;
  return true;
}

bool next_finish_entry(finish_message* m, finish_entry* out) {
  if (m->next >= m->count) return false;
  finish_entry e;
  e.text = read_text(&m->entries, &e.text_length);
  e.color = read_u16(&m->entries);
  if (m->entries.failed) return false;
  ++m->next;
  *out = e;
  return true;
}

// ---------------------------------------------------------------------------
// Building

size_t build_connect(uint8_t* buffer, size_t capacity, const char* name, uint16_t color) {
  writer w = make_writer(buffer, capacity);
  write_text(&w, "connect");
  write_text(&w, name);
  write_u16(&w, color);
  return writer_length(&w);
}

size_t build_disconnect(uint8_t* buffer, size_t capacity) {
  writer w = make_writer(buffer, capacity);
  write_text(&w, "disconnect");
  return writer_length(&w);
}

size_t build_disconnected(uint8_t* buffer, size_t capacity) {
  writer w = make_writer(buffer, capacity);
  write_text(&w, "disconnected");
  return writer_length(&w);
}

size_t build_keys(uint8_t* buffer, size_t capacity, uint32_t first_tick, int32_t x, int32_t y,
                  const char* keys, size_t key_count) {
  writer w = make_writer(buffer, capacity);
  write_text(&w, "keys");
  write_u32(&w, first_tick);
  write_i32(&w, x);
  write_i32(&w, y);
  write_text_n(&w, keys, key_count);
  return writer_length(&w);
}

size_t build_track(uint8_t* buffer, size_t capacity, uint8_t start, const char* name,
                   uint32_t first_tick, uint32_t network_speed) {
  writer w = make_writer(buffer, capacity);
  write_text(&w, "track");
  write_u8(&w, start);
  write_text(&w, name);
  write_u32(&w, first_tick);
  write_u32(&w, network_speed);
  return writer_length(&w);
}

size_t build_collision_values(uint8_t* buffer, size_t capacity, uint32_t tick, uint32_t x,
                              uint32_t y, uint32_t speed, uint32_t angle) {
  writer w = make_writer(buffer, capacity);
  write_text(&w, "collision");
  write_u32(&w, tick);
  write_u32(&w, x);
  write_u32(&w, y);
  write_u32(&w, speed);
  write_u32(&w, angle);
  return writer_length(&w);
}

size_t build_collision(uint8_t* buffer, size_t capacity, uint32_t tick, car* c) {
  uint32_t qx = offset_fixed_point(c->x);
  uint32_t qy = offset_fixed_point(c->y);
  uint32_t qspeed = offset_fixed_point(c->speed);
  uint32_t qangle = offset_fixed_point(c->angle);
  size_t length = build_collision_values(buffer, capacity, tick, qx, qy, qspeed, qangle);
  if (length == 0) return 0;
  c->x = offset_fixed_point_value(qx);
  c->y = offset_fixed_point_value(qy);
  c->speed = offset_fixed_point_value(qspeed);
  c->angle = offset_fixed_point_value(qangle);
  return length;
}

writer begin_positions(uint8_t* buffer, size_t capacity, uint32_t server_tick) {
  writer w = make_writer(buffer, capacity);
  write_text(&w, "positions");
  write_u32(&w, server_tick);
  write_u32(&w, 0);  // receiver's tick, filled in by end_positions
  write_u16(&w, 0);  // count, likewise
  return w;
}

void append_positions_entry(writer* w, const positions_entry& e) {
  // All or nothing, so that a full buffer never leaves half an entry.
  if (!writer_take(w, positions_entry_size)) return;
  write_u16(w, e.x);
  write_u16(w, e.y);
  write_u16(w, e.angle);
  write_u16(w, e.color);
  write_u16(w, e.braking);
  write_u16(w, e.reversing);
  write_u16(w, e.stopped);
}

void append_positions_car(writer* w, const car* c) {
  append_positions_entry(w, positions_entry_of(c));
}

size_t end_positions(writer* w, uint32_t player_tick) {
  if (w->failed || w->pos < positions_header_size) return 0;
  size_t entries = (w->pos - positions_header_size) / positions_entry_size;
  if ((w->pos - positions_header_size) % positions_entry_size != 0 || entries > 0xffff) {
    w->failed = true;
    return 0;
  }
  patch_u32(w, positions_player_tick_offset, player_tick);
  patch_u16(w, positions_count_offset, static_cast<uint16_t>(entries));
  return writer_length(w);
}

writer begin_finish(uint8_t* buffer, size_t capacity) {
  writer w = make_writer(buffer, capacity);
  write_text(&w, "finish");
  write_u16(&w, 0);  // count, filled in by end_finish
  return w;
}

void append_finish_entry(writer* w, const char* pseudo, int32_t score, uint16_t color) {
  if (w->failed || w->pos > w->capacity) {
    w->failed = true;
    return;
  }
  size_t room = w->capacity - w->pos;
  // snprintf writes its zero byte too; the colour needs two bytes after it.
  char* text = reinterpret_cast<char*>(w->data + w->pos);
  int n = std::snprintf(text, room, "%s : %d", pseudo, static_cast<int>(score));
  if (n < 0 || room < static_cast<size_t>(n) + 1 + 2) {
    w->failed = true;
    return;
  }
  w->pos += static_cast<size_t>(n) + 1;
  write_u16(w, color);
}

size_t end_finish(writer* w, uint16_t count) {
  patch_u16(w, finish_count_offset, count);
  return writer_length(w);
}
