#ifndef RALLOX_REPLAY_REPLAY_H
#define RALLOX_REPLAY_REPLAY_H

// Runs a recorded race again through the server's own step, with no
// network: the players' joins, leaves and keys are handed to the server as
// the datagrams it accepted, on a clock of the replay's own, and the race is
// recorded again. The two records must agree event for event: every tick's
// check of what was sent and of each car, every correction and the ranking.

#include <cstdint>
#include <string>
#include <vector>

#include "core/tracklist.h"
#include "record/record.h"

enum replay_verdict {
  replay_same = 0,     // the race came out identical
  replay_differs = 1,  // it did not: first tick and slot in the result
  replay_cannot = 2,   // the record or its track cannot be replayed
};

struct replay_rank {
  std::string name;
  int32_t score;
};

struct replay_result {
  replay_verdict verdict = replay_cannot;
  std::string problem;  // replay_cannot: why
  // replay_differs: the server tick and the slot (-1 when no slot can be
  // named) where the replay first differs, and what differs.
  int32_t tick = 0;
  int slot = -1;
  std::string what;
  // The replay's own outcome.
  bool stopped = false;  // the recorded race ended with the server's stop
  int32_t end_tick = 0;
  uint32_t ticks = 0;  // race ticks run
  std::vector<replay_rank> ranking;
  // The record was torn: only its whole part was run and compared.
  bool torn = false;
  std::string torn_problem;
  double seconds = 0;       // wall time the replay took, its set-up and comparison included
  double tick_seconds = 0;  // of which in the race's ticks
};

// Function maps decoded once and kept across the replays of one process (a
// benchmark, a browser of records): a replay on a map held skips its
// decoding. A map is held by its file's name and checksum, so a file changed
// since is decoded afresh. At most a few are held, the oldest let go first.
struct replay_maps;
replay_maps* replay_maps_new();
void replay_maps_free(replay_maps* maps);

// Replays a record read from a file. `ring` is the track catalogue (the
// track is found by name, its map checked against the record's checksum);
// with collisions on, the car masks are built from sprites/carA.png in the
// working directory, as the server does. With `maps`, its map is taken
// from there, or decoded and kept there.
replay_result replay_record(const record_file& original, track* ring, replay_maps* maps = nullptr);

// The same race run step by step, for watching it: the server's state
// between two steps holds every car, name and colour as the race had them.
struct replay_run;
struct server_state;
// Null, with problem set, when the record or its track cannot be replayed.
replay_run* replay_open(const record_file& original, track* ring, std::string* problem,
                        replay_maps* maps = nullptr);
// One step of the server's race cycle (a race tick, or a stage's pause);
// false once the race is over (its ranking made) or the record has ended.
bool replay_step(replay_run* r);
// Steps until the server tick has moved on by one; false once over.
bool replay_tick(replay_run* r);
const server_state* replay_server(const replay_run* r);
// The replay's clock: when the next step is due, in ms from the record's start.
uint64_t replay_time_ms(const replay_run* r);
bool replay_over(const replay_run* r);
void replay_close(replay_run* r);

// The first difference between two records of one race, in the terms of
// replay_result (verdict replay_same when none).
replay_result compare_records(const record_file& original, const record_file& replayed);

#endif
