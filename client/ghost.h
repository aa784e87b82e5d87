#ifndef RALLOX_CLIENT_GHOST_H
#define RALLOX_CLIENT_GHOST_H

// Ghosts: a lap driven before, kept as where its car was at every tick of
// the lap, and drawn translucent where it was at the same time of its lap
// as the own car is of its own. A ghost comes from a lap of practice or from
// the best lap of a race record, and is kept in a small text file:
//
//   rallox ghost 1
//   track NAME           the track's name in the list
//   map CRC              CRC-32 of its function map, in hex
//   name NAME            who drove it
//   colour N             0 to 15
//   ticks N              the lap's length in ticks (7 ms each)
//   X Y ANGLE            N + 1 lines: the car's place after 0 .. N ticks of
//                        the lap, its heading in thousandths of a radian
//
// Saved into a new file beside the old one and renamed over it, so that a
// ghost is never left half written.

#include <cstdint>
#include <string>
#include <vector>

#include "client/draw.h"
#include "core/tracklist.h"
#include "record/record.h"

constexpr int32_t max_ghost_ticks = 60000;  // a lap of seven minutes
constexpr size_t ghost_name_size = 80;

struct ghost_frame {
  int32_t x;
  int32_t y;
  int32_t angle_milli;
};

struct ghost_lap {
  std::string track;
  uint32_t map_checksum = 0;
  std::string name;
  int colour = 0;
  int32_t ticks = 0;                // the lap's time in ticks
  std::vector<ghost_frame> frames;  // ticks + 1 of them
};

// RALLOX_GHOSTS, or ~/.rallox/ghosts: where the ghosts are kept, one a track.
std::string ghost_folder();
// The ghost file of a track in the folder.
std::string ghost_path(const std::string& folder, const char* track_name);

// False, with *error saying what, when the file cannot be written.
bool save_ghost(const ghost_lap& g, const std::string& path, std::string* error);
// False, with *error naming the line, when the file is not a ghost.
bool load_ghost(const std::string& path, ghost_lap* g, std::string* error);

// The best lap of a race record, run again through the server's step (the
// track found in the catalogue). False with *error when the record cannot
// be replayed or holds no whole lap.
bool ghost_from_record(const record_file& record, track* ring, ghost_lap* g, std::string* error);

// Where the ghost is `tick` ticks into its lap (its last place after its
// end).
car_view ghost_at(const ghost_lap& g, int32_t tick);

#endif
