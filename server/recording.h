#ifndef RALLOX_SERVER_RECORDING_H
#define RALLOX_SERVER_RECORDING_H

// The server's records of its races (record/record.h): what its step
// accepted, tick by tick, one file per race in a folder, and a line of
// results.jsonl per race. The hooks below are called from the server's own
// code and do nothing while s->recording is null; the tick's hooks only
// append to the writer's buffer, and recording_flush writes it out beside
// the step.

#include <SDL_net.h>

#include <cstddef>
#include <cstdint>

#include "record/record.h"

struct server_state;
struct client;

struct race_recording {
  record_writer writer;
  char folder[4096];  // "" when recording into a sink only (a replay)
  uint64_t cap;       // bytes the folder's records may take
  // The wall clock, ms since 1970, for the records' names and results.
  int64_t (*wall_ms)(void* context);
  void* wall_context;
  // A sink instead of the folder (a replay records the race again).
  record_sink sink;
  void* sink_context;
  uint16_t version;  // of the records written: record_version, or a replayed race's

  // This tick's "positions" entries, folded for the running check.
  sent_entries entries;

  // The race being recorded.
  bool racing;
  char file_name[256];
  int64_t start_ms;
  // Per slot, in car ticks (the player's own time): where its race began,
  // the completion of its last lap, its best lap (-1 none).
  int32_t race_from[race_slots];
  int32_t last_lap[race_slots];
  int32_t best_lap[race_slots];
  int32_t laps_done[race_slots];
  int last_sent_slot;  // the slot the last datagram went to
  // The ms the steps have run behind their schedule since the record
  // began, and what the record says of it so far.
  uint64_t late_ms;
  uint64_t late_written;
};

// Default size cap of the records' folder.
constexpr uint64_t default_records_cap = 1024ull << 20;
constexpr size_t recording_buffer_size = 256 << 10;

// Records into `folder` (which is created when missing) with a cap on the
// size of its records. False, with the failure written, when the folder
// cannot be used.
bool recording_open(server_state* s, const char* folder, uint64_t cap);
// Records into a sink, with no folder and no results, in the format
// version `version` (a replay records in its record's).
bool recording_open_sink(server_state* s, record_sink sink, void* context,
                         uint16_t version = record_version);
// Ends the record of the race under way as stopped (the server stops).
void recording_stopped(server_state* s);
// The same, and frees the recording.
void recording_close(server_state* s);

// The race begins: the table as it stands now (after the race placement)
// and the settings go into the record's head. `stage` is the stage of the
// race cycle the record begins in.
void recording_race_start(server_state* s, uint8_t stage);
void recording_stage(server_state* s, uint8_t stage);
void recording_join(server_state* s, int slot);
// A step at `now`, before it does anything: how late it runs after the
// time it was due at.
void recording_step(server_state* s, uint64_t now);
// A player that asked again for its track was placed again.
void recording_again(server_state* s, int slot);
void recording_leave(server_state* s, int slot);
void recording_timeout(server_state* s, int slot);
// After the replay of a "keys" message: the characters replayed and the
// position the player reported, before any correction.
void recording_keys(server_state* s, int slot, const char* keys, size_t replayed, int32_t x,
                    int32_t y);
// A key replayed for the slot completed a lap.
void recording_lap(server_state* s, int slot);
void recording_correction(server_state* s, int slot);
void recording_sent(server_state* s, const IPaddress& to, const uint8_t* data, size_t size);
// A tick's "positions": every slot's entry, slot j's from entry_start[j] to
// entry_start[j + 1]. True when the record checks each message by them: then
// every "positions" of the tick goes through recording_positions_sent and
// is sent without recording_sent.
bool recording_positions(server_state* s, const uint8_t* entries, const size_t* entry_start);
void recording_positions_sent(server_state* s, int slot, const uint8_t* data, size_t size);
void recording_tick(server_state* s);
// The race ended: the ranking as race_finish made it (slots and scores,
// best first), after it took the ranked players out of the later passes.
void recording_finish(server_state* s, const int* slots, const int32_t* scores, int ranked);
// Writes what waits; called beside the step.
void recording_flush(server_state* s);

// The 2-bit check of a slot's state at the end of a tick: its car's
// position, heading, speed, laps and sector, and its clocks.
uint8_t slot_check(const client& c);
// The checks of the slots of the mask `slots`, into checks[slot]; each the
// same as slot_check's.
void slot_checks(const server_state* s, uint32_t slots, uint8_t* checks);
// CRC-32 of a file's bytes; false when it cannot be read.
bool file_checksum(const char* path, uint32_t* crc);

#endif
