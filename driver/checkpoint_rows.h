#ifndef RALLOX_DRIVER_CHECKPOINT_ROWS_H
#define RALLOX_DRIVER_CHECKPOINT_ROWS_H

// Checkpoint rows from data: the rows of tracks/checkpoints.txt, one a line
// in the form the optimizer prints them, stand in the table in place of the
// compiled ones (or after them, for a track the table does not know), and a
// track with no row anywhere gets one seeded from its function map, as the
// optimizer seeds. Nothing here runs per tick.

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/checkpoint_driver.h"

struct SDL_Surface;

// The rows file, relative to the game's working directory.
constexpr const char* checkpoint_rows_path = "tracks/checkpoints.txt";

// A record row as the optimizer prints it, read back: its time, the track
// name, the tolerance (as the two decimals give it) and every entry of its
// list.
struct record_row {
  int32_t time = 0;
  char name[80] = {};
  float tolerance = 0;
  coord list[list_capacity] = {};
  int32_t entries = 0;  // entries printed, the end entry included
  // The row for the driver; it points into this record.
  checkpoint_set row() { return checkpoint_set{name, tolerance, list}; }
};
// Reads one row ("/* 4503 */ \"first\", 0.65, (coord[]){ 513,206, ..., -1,-1, },"),
// blanks around its parts allowed, text after it ignored. False for
// anything else, for more than list_capacity entries and for a list
// without an end entry.
bool parse_record_row(const char* text, record_row* out);

// The row in the optimizer's printed form, without its newline; entries
// are the list's entries 0 to entries - 1 (the end entry included).
std::string format_record_row(int32_t time, const char* name, float tolerance, const coord* list,
                              int32_t entries);

// The track name of a line that looks like a row but may not parse (the
// text between the first two double quotes), or "" when there is none.
std::string row_line_name(const char* text);

// Puts a row into db for its track: in place of the row of that name, or
// after the last row when no row has that name. The list (up to its first
// end entry) is copied into storage of the table's own. Returns the row
// number, or -1 when the name is empty or too long, the list has no
// checkpoint, or the table is full.
int32_t put_checkpoint_row(const char* name, float tolerance, const coord* list);

// Where row's list came from: "compiled", or the rows file's "path:line",
// or "seeded" for a row seeded from a function map.
std::string checkpoint_row_origin(int32_t row);

// Puts the compiled table back as it was, every row put since forgotten
// (row 0's buffers keep what was written into them).
void forget_checkpoint_rows();

// Reads the rows file at path into db. A missing file is no error. A line
// that is not a row, or not one the driver can steer by, is reported on err
// as "path:line: ..." together with what the track's driver uses instead;
// the other rows are used. Blank lines and lines starting with # are
// skipped. Returns the rows taken.
int32_t load_checkpoint_rows(const char* path, FILE* err);

// Reads the rows file at path again when it is another file than the one
// last read, or has another size or modification time (the optimizer
// stored a row, say): the table then holds the compiled rows and the
// file's, as load_checkpoint_rows leaves it, and a line on err says so;
// rows seeded before are seeded again when next asked for. True when it
// was read again: a driver_state that points into the table must start
// over. Meant for the start of a race, never per tick.
bool refresh_checkpoint_rows(const char* path, FILE* err);

// Stores row_text (a row as format_record_row gives it) for its track in
// the rows file at path: in place of the track's line (a bad line naming
// the track included), its later lines dropped, every other line kept as it
// was; appended when the track has no line. The file is written beside the
// old one and renamed over it, so that a reader sees the old file or the new
// one, never part of one. False, with the reason on err, when it cannot be
// written.
bool store_checkpoint_row(const char* path, const char* name, const std::string& row_text,
                          FILE* err);

// Fills list with one checkpoint per sector 1..31 that has full-grip pixels
// (green exactly 255) on the 5-pixel grid, each at the integer mean of those
// pixels, then an end entry (-1, -1). A sector without such a pixel gets no
// checkpoint, so the list then holds the sectors found, in order. At most
// capacity - 1 checkpoints are written. Returns the number written.
int32_t seed_checkpoints(SDL_Surface* fun, coord* list, int32_t capacity);

// The tolerance a seeded row starts with.
constexpr float seeded_tolerance = 0.5f;

// The row of db for the track, seeding one from its function map into the
// table when there is none (a line on err says so). -1 when there is no
// row and none can be seeded (no map, or no sector with full grip).
int32_t checkpoint_row_for(const char* track_name, SDL_Surface* fun, FILE* err);

#endif
