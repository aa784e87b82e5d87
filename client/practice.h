#ifndef RALLOX_CLIENT_PRACTICE_H
#define RALLOX_CLIENT_PRACTICE_H

// Practice: racing alone against a ghost with no server. The car is placed
// and driven as a player's own car is (player_race_begin, move_car on the
// track's function map), and its laps are the core's, the very rules the
// server counts a lap by; a lap's time is its ticks. A lap faster than the
// ghost becomes the new ghost and is saved.

#include <cstdint>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/ghost.h"

struct practice_state {
  client_state* c;
  const track* t;
  char title[32];
  int32_t tick;  // ticks driven
  int32_t lap_start_tick;
  int32_t laps_seen;
  uint32_t last_lap_ms, best_lap_ms;
  int32_t split_ms;
  int32_t split_until_tick;
  ghost_lap ghost;  // the lap to beat; ticks 0 when none
  std::string ghost_file;
  std::vector<ghost_frame> lap;  // this lap's places so far
  int saved;                     // ghosts saved
  int32_t saved_until_tick;      // "a new ghost" is shown until then
  std::string problem;           // the last save that failed
  char notice[96];
};

// The track by name (null or "": the ghost's, or the first of the list); the ghost from
// ghost_file, a ghost or a race record (null: the ghost folder's for the
// track, if there is one), saved to the ghost folder when beaten. False with
// problem set when the track or the ghost cannot be used.
bool practice_open(practice_state* p, client_state* c, const char* track_name,
                   const char* ghost_file, std::string* problem);
void practice_close(practice_state* p);

// The keys of the next tick: the person's, or the checkpoint driver's.
int practice_keys(practice_state* p);
// One tick of driving with the keys.
void practice_tick(practice_state* p, int keys);

// How far behind the ghost the own car is, in ticks (negative: ahead): now
// in the lap less the tick of the ghost's place nearest the car, among
// those within 700 ticks of now. Shown beside the ghost's name.
int32_t practice_gap_ticks(const practice_state* p);

void practice_build_view(practice_state* p, client_view* v);

// Practice in the window until Escape or the window's close; status 0, or
// 1 after writing why it cannot begin.
int practice_run(client_state* c, const char* track_name, const char* ghost_file);

// A ghost from a file: a ghost, or the best lap of a race record.
bool load_any_ghost(const std::string& path, track* ring, ghost_lap* g, std::string* error);

#endif
