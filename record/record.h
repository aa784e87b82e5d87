#ifndef RALLOX_RECORD_RECORD_H
#define RALLOX_RECORD_RECORD_H

// Race records: one file per race, enough to run the race again through the
// server's own step with no network. A file is the magic, then framed blocks,
// each checked by its CRC-32:
//
//   block  = kind (u8), payload length (u32), payload, CRC-32 of the three
//   head   = format version, track, its start, map checksum, laps, network speed,
//            collisions, start tick, start time, and the table as it stood
//   ticks  = events, one stream across all tick blocks of the file
//   end    = how the race ended, its last tick, the checksum of everything
//            the server sent, and the ranking
//
// A record without its end block is torn: a reader hands out what lies in
// its whole blocks and reports the tear; nothing of a block cut short or
// changed is ever read.
//
// Events, a tag byte (kind in the high 3 bits, slot in the low 5) and the
// fields of the kind:
//
//   tick      end of a race tick: u16 fold of the running checksum of what
//             was sent, then 2 check bits per active slot (ascending), packed
//   join      a player took the slot: name (u8 length, bytes), u16 colour, then
//             varint ticks its clock was placed behind the server tick
//   leave     the player sent "disconnect"
//   timeout   the server dropped the player
//   keys      keys replayed with the reported position in sync: varint count,
//             the key bits packed two to a byte (first key in the high nibble)
//   unsync    keys replayed and the position reported off: as keys, then the
//             reported x and y less the server's own, zigzag varints
//   correct   the server sent the slot "collision" (unsync or a push)
//   batch     (slot field 0) one in-sync key for each slot of a varint mask,
//             the keys packed as above in slot order: the common tick of a
//             full field in a few bytes
//   stage     (kind 7, slot field 1) u8 stage of the race cycle entered
//   again     (kind 7, slot field 2) a player that asked again for its track
//             was placed again: u8 slot, varint ticks behind as for a join
//   clock     (kind 7, slot field 3) the server's steps ran late: varint ms
//             they have run behind their schedule since the record began
//             (its clock, read for the pace limit), when that changed
//
// Versions: 3 checks each "positions" message as its header and the runs of
// entries before and after the receiver's own slot (sent_hash_positions);
// 2, read and replayed still, hashed every datagram's bytes whole. The
// events are the same in both.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/car.h"
#include "rules/race_rules.h"

constexpr uint16_t record_version = 3;        // written
constexpr uint16_t record_first_version = 2;  // the oldest read
constexpr size_t record_magic_size = 8;
extern const uint8_t record_magic[record_magic_size];

constexpr int record_slots = race_slots;
constexpr size_t record_name_size = 80;   // 79 bytes and a zero, as the table holds
constexpr size_t record_max_keys = 1024;  // no datagram holds more

enum record_block_kind : uint8_t {
  block_head = 1,
  block_ticks = 2,
  block_end = 3,
};
constexpr size_t block_header_size = 5;   // kind, length
constexpr size_t block_trailer_size = 4;  // CRC-32
// The largest payload a reader accepts: far beyond what a writer makes.
constexpr uint32_t block_max_payload = 1u << 24;

enum record_event_kind : uint8_t {
  event_tick = 0,
  event_join = 1,
  event_leave = 2,
  event_timeout = 3,
  event_keys = 4,
  event_unsync = 5,
  event_correct = 6,
  event_other = 7,  // batch (slot field 0), stage (1), again (2) or clock (3)
  event_batch = 8,  // as handed out by the reader
  event_stage = 9,
  event_again = 10,
  event_clock = 11,
};

// One slot of the table as it stood when the record began.
struct record_slot {
  uint8_t slot;
  char name[record_name_size];
  uint32_t joined;
  int32_t tick;
  int32_t car_tick;
  uint8_t raced;
  uint8_t placed;
  car state;
};

struct record_head {
  uint16_t version;
  char track[256];
  int32_t start_x, start_y, start_angle;  // the track's start as the race placed its cars
  uint32_t map_checksum;
  int32_t laps;
  int32_t network_speed;
  uint8_t collisions;
  int32_t start_tick;
  int64_t start_time_ms;  // wall clock, ms since 1970
  uint32_t joins;
  uint8_t stage;  // the stage of the race cycle the record begins in
  int slot_count;
  record_slot slots[record_slots];
};

enum record_end_how : uint8_t {
  end_finished = 0,
  end_stopped = 1,  // the server was asked to stop during the race
};

struct record_rank {
  uint8_t slot;
  int32_t score;
};

struct record_end {
  uint8_t how;
  int32_t end_tick;
  uint32_t ticks;  // tick events written
  uint64_t sent_hash;
  int64_t end_time_ms;
  int ranked;
  record_rank ranking[10];
};

// CRC-32 (the zlib polynomial) of bytes, continuing from crc (0 to start).
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);
// The running checksum of what the server sent: each datagram with the slot
// it went to (-1 for an address that holds no slot).
uint64_t sent_hash_update(uint64_t hash, int slot, const uint8_t* data, size_t size);
constexpr uint64_t sent_hash_start = 0x6a09e667f3bcc908ull;
// A tick's "positions" as the running check takes them (version 3): every
// receiver's message is a header and the entries of the slots but its own,
// in slot order. The entries are folded once a tick from either end, so that
// each message then costs its header and two words, not its whole length.
struct sent_entries {
  uint64_t before[record_slots + 1];  // before[i]: the entries of the slots below i
  uint64_t after[record_slots + 1];   // after[i]: those of slot i and above
};
// `entries` holds each slot's entry in slot order, slot j's from
// entry_start[j] to entry_start[j + 1] (empty for a slot with none).
void sent_entries_fold(sent_entries* f, const uint8_t* entries, const size_t* entry_start);
// One "positions" of `size` bytes to `slot`: its first `header` bytes (16 to
// 24; otherwise the message is hashed whole, as sent_hash_update does), then
// the entries of every slot but `slot` as folded in f.
uint64_t sent_hash_positions(uint64_t hash, int slot, const uint8_t* data, size_t size,
                             size_t header, const sent_entries& f);
inline uint16_t sent_hash_fold(uint64_t h) {
  return static_cast<uint16_t>(h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48));
}

// ---------------------------------------------------------------------------
// Writer. The events of a tick are appended to a buffer allocated once;
// whole blocks are written to the file by record_flush, which the server
// calls beside its step, never inside it. A failed write or a record grown
// past its cap ends the recording of that race (the file is then torn) and
// is reported once through `failed`/`error`.

// Where a writer's bytes go when not to a file: false when they could not
// be taken.
using record_sink = bool (*)(void* context, const uint8_t* data, size_t size);

struct record_writer {
  int fd;
  record_sink sink;  // used instead of fd when set
  void* sink_context;
  uint8_t* buffer;
  size_t capacity;
  size_t ready;        // bytes of whole blocks not yet written
  size_t block_start;  // offset of the open ticks block's header, when open
  bool block_open;
  uint32_t block_ticks;  // tick events in the open block
  uint64_t written;      // bytes written to the file so far
  uint64_t cap;          // largest record; 0 for no cap
  bool recording;        // a record is open and writing
  bool failed;           // the recording of this race ended early
  char error[256];
  uint32_t active;   // slots the events say are taken, bit per slot
  uint16_t version;  // of the record being written
  uint32_t ticks;
  uint64_t sent_hash;
  // The in-sync single keys of the tick not yet written, by slot.
  uint32_t batch_mask;
  uint8_t batch_keys[record_slots];
};

// Allocates the buffer. capacity: at least a few kilobytes.
bool record_writer_init(record_writer* w, size_t capacity);
void record_writer_free(record_writer* w);
// Opens `path` (created, never overwritten) and writes the magic and the
// head, in the head's version (record_first_version to record_version; a
// replay records again in the version of the race it replays). False with
// `error` set when the file cannot be made.
bool record_begin(record_writer* w, const char* path, const record_head& head);
// The same into a sink (a replay records into memory).
bool record_begin_sink(record_writer* w, record_sink sink, void* context, const record_head& head);
void record_stage(record_writer* w, uint8_t stage);
// `behind`: the ticks the slot's clock was placed behind the server tick.
void record_join(record_writer* w, int slot, const char* name, size_t name_length, uint16_t color,
                 uint32_t behind);
void record_again(record_writer* w, int slot, uint32_t behind);
// The ms the server's steps have run behind their schedule in all.
void record_clock(record_writer* w, uint32_t late_ms);
void record_leave(record_writer* w, int slot);
void record_timeout(record_writer* w, int slot);
// `keys`: key values (only the four key bits are kept), `count` of them.
// dx, dy: the reported position less the server's (0, 0 when in sync).
void record_keys(record_writer* w, int slot, const int* keys, size_t count, int32_t dx, int32_t dy);
void record_correction(record_writer* w, int slot);
void record_sent(record_writer* w, int slot, const uint8_t* data, size_t size);
// Whether the record checks "positions" by their entries (version 3 on):
// then each goes through record_sent_positions instead of record_sent.
bool record_folds_positions(const record_writer* w);
void record_sent_positions(record_writer* w, int slot, const uint8_t* data, size_t size,
                           size_t header, const sent_entries& f);
// The end of a race tick; checks[slot] is the slot's 2-bit check of the
// state it ends the tick with (looked at for active slots only).
void record_end_tick(record_writer* w, const uint8_t* checks);
// Writes the end block, everything left, and closes the file (synced).
void record_finish(record_writer* w, const record_end& end);
// Writes the whole blocks waiting; cheap when there are none.
void record_flush(record_writer* w);
// Closes the file without an end (the record stays torn).
void record_abandon(record_writer* w);

// ---------------------------------------------------------------------------
// Reader.

enum record_status {
  record_complete = 0,
  record_torn,  // whole up to a point, then cut short or damaged
  record_bad,   // not a record, another version, or no whole head
};

struct record_file {
  record_status status;
  std::string problem;  // for torn and bad: what and where
  size_t whole_bytes;   // bytes of whole blocks from the start
  record_head head;
  std::vector<uint8_t> events;  // the ticks blocks' payloads, in order
  bool has_end;
  record_end end;
};

// Reads the blocks of a record held in memory.
record_file parse_record(const uint8_t* data, size_t size);
// Reads a file; a file that cannot be read is bad.
record_file read_record(const std::string& path);

struct record_event {
  record_event_kind kind;
  int slot;
  // join
  char name[record_name_size];
  size_t name_length;
  uint16_t color;
  // join, again: ticks the clock was placed behind the server tick
  uint32_t behind;
  // clock: ms the steps have run late in all
  uint32_t late_ms;
  // keys, unsync, batch (keys[i] for the i-th slot of the mask)
  size_t count;
  uint8_t keys[record_max_keys];
  int32_t dx, dy;
  uint32_t mask;
  // tick
  uint16_t fold;
  uint8_t checks[record_slots];  // for the slots active at the tick
  uint32_t active;
  // stage
  uint8_t stage;
};

// Walks the events; follows the slots taken as the writer did, to read the
// checks of each tick.
struct event_cursor {
  const uint8_t* data;
  size_t size;
  size_t pos;
  uint32_t active;
  bool failed;  // an event that does not parse: the record is bad
};
event_cursor make_event_cursor(const record_file& f);
// False at the end of the events or when one does not parse (failed).
bool next_event(event_cursor* c, record_event* e);

#endif
