#include "record/record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

const uint8_t record_magic[record_magic_size] = {'r', 'a', 'l', 'l', 'o', 'x', 'r', 'c'};

namespace {

constexpr size_t block_target_payload = 4096;
constexpr uint32_t block_target_ticks = 128;  // about 0.9 s of racing
constexpr uint8_t other_batch = 0;
constexpr uint8_t other_stage = 1;
constexpr uint8_t other_again = 2;
constexpr uint8_t other_clock = 3;

struct crc_table {
  uint32_t entries[256];
  crc_table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
  }
};
const crc_table crc;

// ---------------------------------------------------------------------------
// Writing into the buffer.

void put_u8(record_writer* w, uint8_t v) { w->buffer[w->ready++] = v; }
void put_u16(record_writer* w, uint16_t v) {
  put_u8(w, static_cast<uint8_t>(v >> 8));
  put_u8(w, static_cast<uint8_t>(v));
}
void put_u32(record_writer* w, uint32_t v) {
  put_u16(w, static_cast<uint16_t>(v >> 16));
  put_u16(w, static_cast<uint16_t>(v));
}
void put_u64(record_writer* w, uint64_t v) {
  put_u32(w, static_cast<uint32_t>(v >> 32));
  put_u32(w, static_cast<uint32_t>(v));
}
void put_varint(record_writer* w, uint32_t v) {
  while (v >= 0x80) {
    put_u8(w, static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  put_u8(w, static_cast<uint8_t>(v));
}
uint32_t zigzag(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
int32_t unzigzag(uint32_t v) { return static_cast<int32_t>(v >> 1) ^ -static_cast<int32_t>(v & 1); }
void put_name(record_writer* w, const char* name, size_t length) {
  if (length > record_name_size - 1) length = record_name_size - 1;
  put_u8(w, static_cast<uint8_t>(length));
  std::memcpy(w->buffer + w->ready, name, length);
  w->ready += length;
}
void put_nibbles(record_writer* w, const uint8_t* keys, size_t count) {
  for (size_t i = 0; i < count; i += 2) {
    const uint8_t low = i + 1 < count ? (keys[i + 1] & 15) : 0;
    put_u8(w, static_cast<uint8_t>((keys[i] & 15) << 4 | low));
  }
}

// `ready` counts every byte in the buffer, the open block's too; the bytes
// written out are those before `block_start` when a block is open.
size_t writable(const record_writer* w) { return w->block_open ? w->block_start : w->ready; }

void fail(record_writer* w, const char* what) {
  if (w->failed) return;
  w->failed = true;
  std::snprintf(w->error, sizeof w->error, "%s", what);
  if (w->fd >= 0) close(w->fd);
  w->fd = -1;
  w->recording = false;
}

void write_out(record_writer* w, size_t n) {
  size_t done = 0;
  if (w->sink) {
    if (!w->sink(w->sink_context, w->buffer, n)) fail(w, "record sink failed");
    if (!w->recording) return;
    done = n;
  }
  while (done < n) {
    const ssize_t got = write(w->fd, w->buffer + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      char what[200];
      std::snprintf(what, sizeof what, "record write: %s", std::strerror(errno ? errno : EIO));
      fail(w, what);
      return;
    }
    done += static_cast<size_t>(got);
  }
  w->written += n;
  std::memmove(w->buffer, w->buffer + n, w->ready - n);
  w->ready -= n;
  if (w->block_open) w->block_start -= n;
}

void open_block(record_writer* w) {
  w->block_start = w->ready;
  w->block_open = true;
  w->block_ticks = 0;
  put_u8(w, block_ticks);
  put_u32(w, 0);
}

void close_block(record_writer* w) {
  if (!w->block_open) return;
  const size_t payload = w->ready - w->block_start - block_header_size;
  if (payload == 0) {
    w->ready = w->block_start;  // an empty block is not written
  } else {
    uint8_t* header = w->buffer + w->block_start;
    header[1] = static_cast<uint8_t>(payload >> 24);
    header[2] = static_cast<uint8_t>(payload >> 16);
    header[3] = static_cast<uint8_t>(payload >> 8);
    header[4] = static_cast<uint8_t>(payload);
    put_u32(w, crc32_update(0, header, block_header_size + payload));
  }
  w->block_open = false;
}

// Room for `n` more bytes of the open block; closes and writes the block
// out first when the buffer is too full (under a flood of events only).
bool room(record_writer* w, size_t n) {
  if (!w->recording) return false;
  if (!w->block_open) open_block(w);
  if (w->ready + n + block_trailer_size <= w->capacity) return true;
  close_block(w);
  write_out(w, writable(w));
  if (!w->recording) return false;
  if (w->cap && w->written > w->cap) {
    fail(w, "record larger than its cap; recording of this race stopped");
    return false;
  }
  open_block(w);
  return w->ready + n + block_trailer_size <= w->capacity;
}

void flush_batch(record_writer* w) {
  if (w->batch_mask == 0) return;
  const uint32_t mask = w->batch_mask;
  w->batch_mask = 0;
  if (!room(w, 1 + 5 + record_slots / 2)) return;
  put_u8(w, static_cast<uint8_t>(event_other << 5 | other_batch));
  put_varint(w, mask);
  uint8_t keys[record_slots];
  size_t n = 0;
  for (int i = 0; i < record_slots; ++i) {
    if (mask & (1u << i)) keys[n++] = w->batch_keys[i];
  }
  put_nibbles(w, keys, n);
}

void put_tag(record_writer* w, uint8_t kind, int slot) {
  put_u8(w, static_cast<uint8_t>(kind << 5 | (slot & 31)));
}

bool valid_slot(int slot) { return slot >= 0 && slot < record_slots; }

// ---------------------------------------------------------------------------
// Reading.

struct in {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool failed;

  bool has(size_t n) {
    if (failed || size - pos < n) {
      failed = true;
      return false;
    }
    return true;
  }
  uint8_t u8() { return has(1) ? data[pos++] : 0; }
  uint16_t u16() {
    const uint16_t hi = u8();
    return static_cast<uint16_t>(hi << 8 | u8());
  }
  uint32_t u32() {
    const uint32_t hi = u16();
    return hi << 16 | u16();
  }
  uint64_t u64() {
    const uint64_t hi = u32();
    return hi << 32 | u32();
  }
  uint32_t varint() {
    uint32_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const uint8_t b = u8();
      if (failed) return 0;
      if (shift == 28 && b > 15) break;  // more than 32 bits
      v |= static_cast<uint32_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    failed = true;
    return 0;
  }
  void name(char (&out)[record_name_size], size_t* length) {
    const size_t n = u8();
    if (n > record_name_size - 1 || !has(n)) {
      failed = true;
      out[0] = 0;
      *length = 0;
      return;
    }
    std::memcpy(out, data + pos, n);
    out[n] = 0;
    pos += n;
    *length = n;
  }
  void nibbles(uint8_t* keys, size_t count) {
    if (!has((count + 1) / 2)) return;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = data[pos + i / 2];
      keys[i] = (i % 2 == 0) ? b >> 4 : b & 15;
    }
    pos += (count + 1) / 2;
  }
};

float float_of(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
uint32_t bits_of(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// The car's sixteen fields, in order, as their bit patterns.
void put_car(record_writer* w, const car& c) {
  const float floats[6] = {c.x, c.y, c.old_x, c.old_y, c.angle, c.speed};
  for (float f : floats) put_u32(w, bits_of(f));
  const int32_t ints[10] = {c.w,       c.h,     c.sector,  c.laps,      c.lap_state,
                            c.blocked, c.color, c.braking, c.reversing, c.stopped};
  for (int32_t v : ints) put_u32(w, static_cast<uint32_t>(v));
}
car get_car(in* r) {
  car c;
  float* floats[6] = {&c.x, &c.y, &c.old_x, &c.old_y, &c.angle, &c.speed};
  for (float* f : floats) *f = float_of(r->u32());
  int32_t* ints[10] = {&c.w,       &c.h,     &c.sector,  &c.laps,      &c.lap_state,
                       &c.blocked, &c.color, &c.braking, &c.reversing, &c.stopped};
  for (int32_t* v : ints) *v = static_cast<int32_t>(r->u32());
  return c;
}

bool parse_head(const uint8_t* data, size_t size, record_head* h, std::string* problem) {
  in r{data, size, 0, false};
  std::memset(h, 0, sizeof *h);
  h->version = r.u16();
  if (!r.failed && (h->version < record_first_version || h->version > record_version)) {
    *problem = "record format version " + std::to_string(h->version) + ", this reads " +
               std::to_string(record_first_version) + " to " + std::to_string(record_version);
    return false;
  }
  const size_t track_length = r.u8();
  if (r.has(track_length)) {
    std::memcpy(h->track, data + r.pos, track_length);
    h->track[track_length] = 0;
    r.pos += track_length;
  }
  h->start_x = static_cast<int32_t>(r.u32());
  h->start_y = static_cast<int32_t>(r.u32());
  h->start_angle = static_cast<int32_t>(r.u32());
  h->map_checksum = r.u32();
  h->laps = static_cast<int32_t>(r.u32());
  h->network_speed = static_cast<int32_t>(r.u32());
  h->collisions = r.u8();
  h->start_tick = static_cast<int32_t>(r.u32());
  h->start_time_ms = static_cast<int64_t>(r.u64());
  h->joins = r.u32();
  h->stage = r.u8();
  const int count = r.u8();
  if (count > record_slots) r.failed = true;
  uint32_t seen = 0;
  for (int i = 0; i < count && !r.failed; ++i) {
    record_slot& s = h->slots[i];
    s.slot = r.u8();
    if (s.slot >= record_slots || (seen & (1u << s.slot))) r.failed = true;
    seen |= 1u << (s.slot & 31);
    size_t length = 0;
    r.name(s.name, &length);
    s.joined = r.u32();
    s.tick = static_cast<int32_t>(r.u32());
    s.car_tick = static_cast<int32_t>(r.u32());
    s.raced = r.u8();
    s.placed = r.u8();
    s.state = get_car(&r);
  }
  h->slot_count = count;
  if (r.failed || r.pos != size) {
    *problem = "the head does not read";
    return false;
  }
  return true;
}

bool parse_end(const uint8_t* data, size_t size, record_end* e) {
  in r{data, size, 0, false};
  std::memset(e, 0, sizeof *e);
  e->how = r.u8();
  e->end_tick = static_cast<int32_t>(r.u32());
  e->ticks = r.u32();
  e->sent_hash = r.u64();
  e->end_time_ms = static_cast<int64_t>(r.u64());
  e->ranked = r.u8();
  if (e->ranked > 10 || e->how > end_stopped) return false;
  for (int i = 0; i < e->ranked; ++i) {
    e->ranking[i].slot = r.u8();
    e->ranking[i].score = static_cast<int32_t>(r.u32());
    if (e->ranking[i].slot >= record_slots) return false;
  }
  return !r.failed && r.pos == size;
}

}  // namespace

uint32_t crc32_update(uint32_t c, const uint8_t* data, size_t size) {
  c = ~c;
  for (size_t i = 0; i < size; ++i) c = crc.entries[(c ^ data[i]) & 0xff] ^ (c >> 8);
  return ~c;
}

namespace {

// A little-endian word on every host.
uint64_t word_at(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

uint64_t mix(uint64_t h, uint64_t v) {
  h = (h ^ v) * 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 29);
}

}  // namespace

uint64_t sent_hash_update(uint64_t h, int slot, const uint8_t* data, size_t size) {
  h = mix(h, static_cast<uint64_t>(static_cast<uint32_t>(slot)) << 32 | size);
  // Eight lanes of eight bytes, independent of each other, so that the
  // multiplications overlap: a "positions" of a full table costs some tens
  // of nanoseconds. A lane only multiplies (each step a bijection of the
  // lane for a given word, so one changed word always changes its lane);
  // the shifts that fold high bits down come once, as the lanes are joined.
  uint64_t lane[8];
  for (int k = 0; k < 8; ++k) lane[k] = h + 0x632be59bd9b4e019ull * static_cast<uint64_t>(k + 1);
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    for (int k = 0; k < 8; ++k)
      lane[k] = (lane[k] ^ word_at(data + i + 8 * k)) * 0x9e3779b97f4a7c15ull;
  }
  for (; i + 8 <= size; i += 8) lane[0] = mix(lane[0], word_at(data + i));
  uint64_t tail = 0;
  for (; i < size; ++i) tail = tail << 8 | data[i];
  h = mix(lane[0], tail);
  for (int k = 1; k < 8; ++k) h = mix(h, lane[k]);
  return h;
}

namespace {

// One slot's entry, for the folds. An entry of 8 to 16 bytes (a car's is
// 14) is two words that overlap, with its length; a longer one folds word
// by word.
uint64_t entry_value(const uint8_t* data, size_t size) {
  const uint64_t length = static_cast<uint64_t>(size) << 56;
  if (size >= 8 && size <= 16) return mix(word_at(data) ^ length, word_at(data + size - 8));
  uint64_t h = length;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) h = mix(h, word_at(data + i));
  uint64_t tail = 0;
  for (; i < size; ++i) tail = tail << 8 | data[i];
  return h ^ tail;
}

}  // namespace

void sent_entries_fold(sent_entries* f, const uint8_t* entries, const size_t* entry_start) {
  // Both folds in one pass, from either end: two chains that overlap. A
  // slot with no entry leaves them as they are.
  uint64_t before = 0x510e527fade682d1ull, after = 0x9b05688c2b3e6c1full;
  f->before[0] = before;
  f->after[record_slots] = after;
  for (int j = 0, k = record_slots - 1; j < record_slots; ++j, --k) {
    const size_t bj = entry_start[j], ej = entry_start[j + 1];
    const size_t bk = entry_start[k], ek = entry_start[k + 1];
    if (ej > bj) before = mix(before, entry_value(entries + bj, ej - bj));
    if (ek > bk) after = mix(after, entry_value(entries + bk, ek - bk));
    f->before[j + 1] = before;
    f->after[k] = after;
  }
}

uint64_t sent_hash_positions(uint64_t h, int slot, const uint8_t* data, size_t size, size_t header,
                             const sent_entries& f) {
  if (slot < 0 || slot >= record_slots || header > size || header < 16 || header > 24) {
    return sent_hash_update(h, slot, data, size);
  }
  // The message on its own, in three short chains (the header as three
  // words, the last two overlapping), then one step of the running check.
  const uint64_t a = mix(f.before[slot], word_at(data));
  const uint64_t b = mix(f.after[slot + 1], word_at(data + 8));
  const uint64_t c = mix(static_cast<uint64_t>(static_cast<uint32_t>(slot)) << 32 | size,
                         word_at(data + header - 8));
  return mix(h, mix(mix(a, b), c));
}

bool record_writer_init(record_writer* w, size_t capacity) {
  std::memset(w, 0, sizeof *w);
  w->fd = -1;
  w->buffer = static_cast<uint8_t*>(std::malloc(capacity));
  w->capacity = w->buffer ? capacity : 0;
  return w->buffer != nullptr;
}

void record_writer_free(record_writer* w) {
  record_abandon(w);
  std::free(w->buffer);
  w->buffer = nullptr;
  w->capacity = 0;
}

namespace {

void reset_writer(record_writer* w) {
  record_abandon(w);
  w->sink = nullptr;
  w->sink_context = nullptr;
  w->failed = false;
  w->error[0] = 0;
  w->ready = 0;
  w->written = 0;
  w->block_open = false;
  w->ticks = 0;
  w->batch_mask = 0;
  w->sent_hash = sent_hash_start;
  w->active = 0;
}

// The head's bytes, magic and framing included.
size_t head_size(const record_head& head) {
  size_t n = record_magic_size + block_header_size + 2 + 1 + 255 + 4 * 7 + 1 + 8 + 4 + 2 +
             block_trailer_size;
  for (int i = 0; i < head.slot_count; ++i) n += 1 + 1 + record_name_size + 4 * 3 + 2 + 64;
  return n;
}

void write_head(record_writer* w, const record_head& head) {
  if (head.version < record_first_version || head.version > record_version) {
    fail(w, "record head of a format version this cannot write");
    return;
  }
  if (head.slot_count < 0 || head.slot_count > record_slots || head_size(head) > w->capacity) {
    fail(w, "record head larger than the writer's buffer");
    return;
  }
  w->recording = true;
  w->version = head.version;
  std::memcpy(w->buffer, record_magic, record_magic_size);
  w->ready = record_magic_size;
  const size_t start = w->ready;
  put_u8(w, block_head);
  put_u32(w, 0);
  put_u16(w, head.version);
  size_t track_length = std::strlen(head.track);
  if (track_length > 255) track_length = 255;
  put_u8(w, static_cast<uint8_t>(track_length));
  std::memcpy(w->buffer + w->ready, head.track, track_length);
  w->ready += track_length;
  put_u32(w, static_cast<uint32_t>(head.start_x));
  put_u32(w, static_cast<uint32_t>(head.start_y));
  put_u32(w, static_cast<uint32_t>(head.start_angle));
  put_u32(w, head.map_checksum);
  put_u32(w, static_cast<uint32_t>(head.laps));
  put_u32(w, static_cast<uint32_t>(head.network_speed));
  put_u8(w, head.collisions);
  put_u32(w, static_cast<uint32_t>(head.start_tick));
  put_u64(w, static_cast<uint64_t>(head.start_time_ms));
  put_u32(w, head.joins);
  put_u8(w, head.stage);
  put_u8(w, static_cast<uint8_t>(head.slot_count));
  for (int i = 0; i < head.slot_count; ++i) {
    const record_slot& s = head.slots[i];
    put_u8(w, s.slot);
    put_name(w, s.name, strnlen(s.name, record_name_size - 1));
    put_u32(w, s.joined);
    put_u32(w, static_cast<uint32_t>(s.tick));
    put_u32(w, static_cast<uint32_t>(s.car_tick));
    put_u8(w, s.raced);
    put_u8(w, s.placed);
    put_car(w, s.state);
    w->active |= 1u << (s.slot & 31);
  }
  const size_t payload = w->ready - start - block_header_size;
  for (int b = 0; b < 4; ++b) {
    w->buffer[start + 1 + b] = static_cast<uint8_t>(payload >> (24 - 8 * b));
  }
  put_u32(w, crc32_update(0, w->buffer + start, w->ready - start));
}

}  // namespace

bool record_begin(record_writer* w, const char* path, const record_head& head) {
  reset_writer(w);
  w->fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (w->fd < 0) {
    std::snprintf(w->error, sizeof w->error, "%s: %s", path, std::strerror(errno));
    w->failed = true;
    return false;
  }
  write_head(w, head);
  return w->recording;
}

bool record_begin_sink(record_writer* w, record_sink sink, void* context, const record_head& head) {
  reset_writer(w);
  w->sink = sink;
  w->sink_context = context;
  write_head(w, head);
  return w->recording;
}

void record_stage(record_writer* w, uint8_t stage) {
  flush_batch(w);
  if (!room(w, 2)) return;
  put_tag(w, event_other, other_stage);
  put_u8(w, stage);
}

void record_join(record_writer* w, int slot, const char* name, size_t name_length, uint16_t color,
                 uint32_t behind) {
  if (!valid_slot(slot)) return;
  flush_batch(w);
  if (!room(w, 4 + record_name_size + 5)) return;
  put_tag(w, event_join, slot);
  put_name(w, name, name_length);
  put_u16(w, color);
  put_varint(w, behind);
  w->active |= 1u << slot;
}

void record_clock(record_writer* w, uint32_t late_ms) {
  flush_batch(w);
  if (!room(w, 1 + 5)) return;
  put_tag(w, event_other, other_clock);
  put_varint(w, late_ms);
}

void record_again(record_writer* w, int slot, uint32_t behind) {
  if (!valid_slot(slot)) return;
  flush_batch(w);
  if (!room(w, 2 + 5)) return;
  put_tag(w, event_other, other_again);
  put_u8(w, static_cast<uint8_t>(slot));
  put_varint(w, behind);
}

void record_leave(record_writer* w, int slot) {
  if (!valid_slot(slot)) return;
  flush_batch(w);
  if (!room(w, 1)) return;
  put_tag(w, event_leave, slot);
  w->active &= ~(1u << slot);
}

void record_timeout(record_writer* w, int slot) {
  if (!valid_slot(slot)) return;
  flush_batch(w);
  if (!room(w, 1)) return;
  put_tag(w, event_timeout, slot);
  w->active &= ~(1u << slot);
}

void record_keys(record_writer* w, int slot, const int* keys, size_t count, int32_t dx,
                 int32_t dy) {
  if (!valid_slot(slot) || !w->recording) return;
  if (count > record_max_keys) count = record_max_keys;
  const bool sync = dx == 0 && dy == 0;
  // A single in-sync key touches its own car only: it waits in the batch
  // until something else of its slot, or of the table, happens.
  if (sync && count == 1 && !(w->batch_mask & (1u << slot))) {
    w->batch_mask |= 1u << slot;
    w->batch_keys[slot] = static_cast<uint8_t>(keys[0] & 15);
    return;
  }
  flush_batch(w);
  if (!room(w, 1 + 5 + (count + 1) / 2 + 10)) return;
  put_tag(w, sync ? event_keys : event_unsync, slot);
  put_varint(w, static_cast<uint32_t>(count));
  uint8_t packed[record_max_keys];
  for (size_t i = 0; i < count; ++i) packed[i] = static_cast<uint8_t>(keys[i] & 15);
  put_nibbles(w, packed, count);
  if (!sync) {
    put_varint(w, zigzag(dx));
    put_varint(w, zigzag(dy));
  }
}

void record_correction(record_writer* w, int slot) {
  if (!valid_slot(slot)) return;
  flush_batch(w);
  if (!room(w, 1)) return;
  put_tag(w, event_correct, slot);
}

void record_sent(record_writer* w, int slot, const uint8_t* data, size_t size) {
  if (!w->recording) return;
  w->sent_hash = sent_hash_update(w->sent_hash, slot, data, size);
}

bool record_folds_positions(const record_writer* w) { return w->recording && w->version >= 3; }

void record_sent_positions(record_writer* w, int slot, const uint8_t* data, size_t size,
                           size_t header, const sent_entries& f) {
  if (!w->recording) return;
  w->sent_hash = sent_hash_positions(w->sent_hash, slot, data, size, header, f);
}

void record_end_tick(record_writer* w, const uint8_t* checks) {
  flush_batch(w);
  if (!room(w, 3 + record_slots / 4)) return;
  put_tag(w, event_tick, 0);
  put_u16(w, sent_hash_fold(w->sent_hash));
  uint8_t byte = 0;
  int bits = 0;
  for (int i = 0; i < record_slots; ++i) {
    if (!(w->active & (1u << i))) continue;
    byte = static_cast<uint8_t>(byte << 2 | (checks[i] & 3));
    bits += 2;
    if (bits == 8) {
      put_u8(w, byte);
      byte = 0;
      bits = 0;
    }
  }
  if (bits > 0) put_u8(w, static_cast<uint8_t>(byte << (8 - bits)));
  ++w->ticks;
  ++w->block_ticks;
  const size_t payload = w->ready - w->block_start - block_header_size;
  if (payload >= block_target_payload || w->block_ticks >= block_target_ticks) close_block(w);
}

void record_flush(record_writer* w) {
  if (!w->recording) return;
  const size_t n = writable(w);
  if (n > 0) write_out(w, n);
  if (w->recording && w->cap && w->written > w->cap) {
    fail(w, "record larger than its cap; recording of this race stopped");
  }
}

void record_finish(record_writer* w, const record_end& end) {
  if (!w->recording) return;
  flush_batch(w);
  close_block(w);
  if (w->ready + 64 + 10 * 5 > w->capacity) write_out(w, w->ready);
  if (!w->recording) return;
  const size_t start = w->ready;
  put_u8(w, block_end);
  put_u32(w, 0);
  put_u8(w, end.how);
  put_u32(w, static_cast<uint32_t>(end.end_tick));
  put_u32(w, w->ticks);
  put_u64(w, w->sent_hash);
  put_u64(w, static_cast<uint64_t>(end.end_time_ms));
  const int ranked = end.ranked < 0 ? 0 : (end.ranked > 10 ? 10 : end.ranked);
  put_u8(w, static_cast<uint8_t>(ranked));
  for (int i = 0; i < ranked; ++i) {
    put_u8(w, end.ranking[i].slot);
    put_u32(w, static_cast<uint32_t>(end.ranking[i].score));
  }
  const size_t payload = w->ready - start - block_header_size;
  for (int b = 0; b < 4; ++b) {
    w->buffer[start + 1 + b] = static_cast<uint8_t>(payload >> (24 - 8 * b));
  }
  put_u32(w, crc32_update(0, w->buffer + start, w->ready - start));
  write_out(w, w->ready);
  if (!w->recording) return;
  if (!w->sink && fsync(w->fd) != 0) {
    char what[200];
    std::snprintf(what, sizeof what, "record fsync: %s", std::strerror(errno));
    fail(w, what);
    return;
  }
  if (w->fd >= 0) close(w->fd);
  w->fd = -1;
  w->recording = false;
}

void record_abandon(record_writer* w) {
  if (w->fd >= 0 || w->recording) {
    if (w->recording) {
      // What the events hold so far, in whole blocks; no end.
      flush_batch(w);
      close_block(w);
      if (w->ready > 0) write_out(w, w->ready);
    }
    if (w->fd >= 0) close(w->fd);
  }
  w->fd = -1;
  w->recording = false;
  w->ready = 0;
  w->block_open = false;
}

record_file parse_record(const uint8_t* data, size_t size) {
  record_file f;
  f.status = record_bad;
  f.whole_bytes = 0;
  f.has_end = false;
  std::memset(&f.head, 0, sizeof f.head);
  std::memset(&f.end, 0, sizeof f.end);
  if (size < record_magic_size || std::memcmp(data, record_magic, record_magic_size) != 0) {
    f.problem = size < record_magic_size ? "too short for a record" : "not a race record";
    return f;
  }
  size_t pos = record_magic_size;
  bool have_head = false;
  while (pos < size) {
    const size_t left = size - pos;
    std::string where = "at byte " + std::to_string(pos);
    if (left < block_header_size + block_trailer_size) {
      f.problem = "cut short " + where;
      break;
    }
    const uint8_t kind = data[pos];
    const uint32_t length = static_cast<uint32_t>(data[pos + 1]) << 24 |
                            static_cast<uint32_t>(data[pos + 2]) << 16 |
                            static_cast<uint32_t>(data[pos + 3]) << 8 | data[pos + 4];
    if (length > block_max_payload) {
      f.problem = "damaged block " + where;
      break;
    }
    if (left - block_header_size - block_trailer_size < length) {
      f.problem = "cut short " + where;
      break;
    }
    const uint8_t* payload = data + pos + block_header_size;
    const uint8_t* trailer = payload + length;
    const uint32_t stored = static_cast<uint32_t>(trailer[0]) << 24 |
                            static_cast<uint32_t>(trailer[1]) << 16 |
                            static_cast<uint32_t>(trailer[2]) << 8 | trailer[3];
    if (crc32_update(0, data + pos, block_header_size + length) != stored) {
      f.problem = "damaged block " + where;
      break;
    }
    if (!have_head) {
      if (kind != block_head) {
        f.problem = "no head";
        return f;
      }
      if (!parse_head(payload, length, &f.head, &f.problem)) return f;
      have_head = true;
    } else if (kind == block_ticks && !f.has_end) {
      f.events.insert(f.events.end(), payload, payload + length);
    } else if (kind == block_end && !f.has_end) {
      if (!parse_end(payload, length, &f.end)) {
        f.problem = "the end does not read " + where;
        break;
      }
      f.has_end = true;
    } else {
      f.problem = "unexpected block " + where;
      break;
    }
    pos += block_header_size + length + block_trailer_size;
    f.whole_bytes = pos;
  }
  if (!have_head) {
    if (f.problem.empty()) f.problem = "no head";
    return f;
  }
  if (f.has_end && f.problem.empty()) {
    f.status = record_complete;
  } else {
    f.status = record_torn;
    if (f.problem.empty())
      f.problem = "no end: the race was cut after byte " + std::to_string(f.whole_bytes);
  }
  return f;
}

record_file read_record(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    record_file f = parse_record(nullptr, 0);
    f.problem = std::strerror(errno);  // the caller names the file
    return f;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  return parse_record(bytes.data(), bytes.size());
}

event_cursor make_event_cursor(const record_file& f) {
  event_cursor c{f.events.data(), f.events.size(), 0, 0, false};
  for (int i = 0; i < f.head.slot_count; ++i) c.active |= 1u << (f.head.slots[i].slot & 31);
  return c;
}

bool next_event(event_cursor* c, record_event* e) {
  if (c->failed || c->pos >= c->size) return false;
  in r{c->data, c->size, c->pos, false};
  const uint8_t tag = r.u8();
  const int slot = tag & 31;
  e->slot = slot;
  e->count = 0;
  e->dx = e->dy = 0;
  switch (tag >> 5) {
    case event_tick: {
      e->kind = event_tick;
      e->fold = r.u16();
      e->active = c->active;
      uint8_t byte = 0;
      int bits = 0;
      for (int i = 0; i < record_slots; ++i) {
        e->checks[i] = 0;
        if (!(c->active & (1u << i))) continue;
        if (bits == 0) {
          byte = r.u8();
          bits = 8;
        }
        bits -= 2;
        e->checks[i] = (byte >> bits) & 3;
      }
      break;
    }
    case event_join:
      e->kind = event_join;
      r.name(e->name, &e->name_length);
      e->color = r.u16();
      e->behind = static_cast<uint32_t>(r.varint());
      c->active |= 1u << slot;
      break;
    case event_leave:
      e->kind = event_leave;
      c->active &= ~(1u << slot);
      break;
    case event_timeout:
      e->kind = event_timeout;
      c->active &= ~(1u << slot);
      break;
    case event_keys:
    case event_unsync:
      e->kind = static_cast<record_event_kind>(tag >> 5);
      e->count = r.varint();
      if (e->count > record_max_keys) r.failed = true;
      if (!r.failed) r.nibbles(e->keys, e->count);
      if (e->kind == event_unsync) {
        e->dx = unzigzag(r.varint());
        e->dy = unzigzag(r.varint());
      }
      break;
    case event_correct:
      e->kind = event_correct;
      break;
    default:
      if (slot == other_batch) {
        e->kind = event_batch;
        e->mask = r.varint();
        size_t n = 0;
        for (int i = 0; i < record_slots; ++i) n += (e->mask >> i) & 1;
        e->count = n;
        if (n == 0) r.failed = true;
        if (!r.failed) r.nibbles(e->keys, n);
      } else if (slot == other_stage) {
        e->kind = event_stage;
        e->stage = r.u8();
      } else if (slot == other_clock) {
        e->kind = event_clock;
        e->late_ms = static_cast<uint32_t>(r.varint());
      } else if (slot == other_again) {
        e->kind = event_again;
        e->slot = r.u8();
        e->behind = static_cast<uint32_t>(r.varint());
        if (e->slot >= record_slots || !(c->active & (1u << e->slot))) r.failed = true;
      } else {
        r.failed = true;
      }
      break;
  }
  if (r.failed) {
    c->failed = true;
    return false;
  }
  c->pos = r.pos;
  return true;
}
