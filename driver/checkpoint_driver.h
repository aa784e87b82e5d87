#ifndef RALLOX_DRIVER_CHECKPOINT_DRIVER_H
#define RALLOX_DRIVER_CHECKPOINT_DRIVER_H

#include <cstdint>

#include "core/car.h"

struct SDL_Surface;

// One checkpoint, in function-map pixels.
struct coord {
  int32_t x;
  int32_t y;
};

// One row of the checkpoint table. A list ends with an entry whose x is -1;
// a null name ends the table.
struct checkpoint_set {
  char* name;
  float tolerance;  // brake rule: the larger, the later the driver brakes
  coord* list;
};

// Entries of the longest list a row is given from outside the table: 34
// checkpoints and the end entry (row 0's buffer, the optimizer's backup,
// rows from data).
constexpr int32_t list_capacity = 35;

// The checkpoints of a list: its entries before the first whose x is -1, at
// most list_capacity - 1.
int32_t count_checkpoints(const coord* list);

// Row 0's writable name buffer, zero at start (the optimizer fills it).
extern char dummy[80];
// Row 0's writable list buffer: room for 34 checkpoints and the end entry.
extern coord dummy_list[list_capacity];
// The compiled rows 0..13.
constexpr int32_t compiled_rows = 14;
// Rows from data for tracks the compiled table does not know
// (driver/checkpoint_rows.h) go after the compiled ones.
constexpr int32_t max_added_rows = 256;
// Rows 0..13, then the end row {nullptr, 0, nullptr}, and room behind it for
// added rows (each added row moves the end row on by one). Writable: the
// optimizer rewrites its own copy in place.
extern checkpoint_set db[compiled_rows + max_added_rows + 1];

// The driver's memory between calls, for the one car a program drives.
struct driver_state {
  int32_t current_track = 0;    // row of db in use
  int32_t next_checkpoint = 0;  // index in that row's list of the current target
};

const char* bot_name();

// The row of db the driver uses for a track: the last row whose name equals
// the track name byte for byte, or -1 when no row does.
int32_t find_checkpoint_row(const char* track_name);

// Decides the four keys for one tick: steer at the current checkpoint, brake
// when the heading error is too large for the speed, move on within 30 px.
// False, with every flag 0 and the driver back on row 0, when the track name is
// in no row of db: the caller reports "Unknown track: %s" and stops.
bool bot_ia(driver_state* driver, const char* track_name, const car* c, SDL_Surface* fun,
            int* accelerate, int* brake, int* left, int* right);

// bot_ia's decision for a row given by the caller instead of looked up in
// db: steps 2 to 8 of it, with next_checkpoint the index into row's list
// of the current target, moved on when it is reached. Lets a caller drive
// a row of its own (the optimizer times candidate rows on several threads,
// each with its own copy).
void bot_ia_row(const checkpoint_set* row, int32_t* next_checkpoint, const car* c, int* accelerate,
                int* brake, int* left, int* right);

// bot_ia's four flags as key bits; no keys for a track in no row.
int driver_keys(driver_state* driver, const char* track_name, const car* c, SDL_Surface* fun);

#endif
