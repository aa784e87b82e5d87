#ifndef RALLOX_OPTIMIZER_OPTIMIZER_H
#define RALLOX_OPTIMIZER_OPTIMIZER_H

// The checkpoint optimizer: seeds a checkpoint list from a track's function
// map when the table has none, then improves one row of db by random search,
// timing every candidate with the checkpoint driver over five laps, and
// prints every record as a row of the table in source form.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/car.h"
#include "core/random.h"
#include "core/tracklist.h"
#include "driver/checkpoint_driver.h"
#include "driver/checkpoint_rows.h"

struct SDL_Surface;

constexpr int32_t start_precision = 50;
constexpr int32_t trials_per_pass = 1000;
constexpr int32_t laps_per_run = 5;
// A failed run takes as long as the best time starts at, so it never makes a record.
constexpr int32_t failed_time = 19999;
// A run fails at the end of any tick whose number is greater than this.
constexpr int32_t tick_limit = 19999;
constexpr double stall_speed = 0.01;
// A run fails when more consecutive ticks than this ended below stall_speed.
constexpr int32_t stall_limit = 100;
constexpr float pruning_distance = 30.0f;
// A race tick lasts about 7 ms (the pause of the server's tick loop), so a
// time in ticks reads as seconds of a race this way.
constexpr double tick_seconds = 0.007;
// Row 0's list buffer holds list_capacity entries: 34 checkpoints and the
// end entry. No row of the table holds more, so the backup is sized for it.
constexpr int32_t max_checkpoints = list_capacity - 1;

// The live line of the search on standard error when that is a terminal:
// pass and precision, trial of the pass, best time, runs per second and
// records so far, redrawn a few times a second and erased before anything
// goes to standard output and at the end. Nothing of it reaches standard
// output.
struct progress_line {
  FILE* stream = nullptr;              // nullptr: no line
  int64_t (*now_ms)() = nullptr;       // nullptr: the monotonic clock
  int width = 80;                      // columns of the terminal; the line is cut to fit
  bool shown = false;                  // a line stands on the terminal now
  int32_t pass = 0;                    // passes begun, from 1
  int32_t records = 0;                 // records printed so far
  int64_t runs = 0;                    // runs timed so far
  int64_t drawn_ms = 0;                // when the line was last drawn
  int64_t rate_ms = 0, rate_runs = 0;  // start of the current rate window
  double runs_per_second = 0;
};

// One run's own state: the car, its tick and laps, the stall counter and
// the driver's target. Each thread that times rows has its own.
struct run_state {
  car c = {};
  int32_t tick = 0;
  int32_t laps = 0;
  int32_t stall = 0;
  int32_t next_checkpoint = 0;
};

// The worker threads of a parallel search and the trials they are timing
// (optimizer/parallel.cpp).
struct trial_pool;
struct trial_pool_deleter {
  void operator()(trial_pool* pool) const;
};

struct search_state;
// Times the row in its current state; the program uses run_once.
using run_timer = int32_t (*)(search_state* s);

// Everything the search keeps for the whole program.
struct search_state {
  const char* track_name = nullptr;  // the command-line argument; the driver finds the row by it
  const track* trk = nullptr;        // start point and heading of every run
  SDL_Surface* fun = nullptr;        // the function map: ground of every run
  checkpoint_set* row = nullptr;     // the row of db being optimised, changed in place

  int32_t best_time = failed_time;  // never reset, not even by a new sweep
  int32_t precision = start_precision;
  int record = 0;  // set when a record is printed; cleared by a new sweep
  int32_t stall = 0;
  int32_t n = 0;  // checkpoints of the row, counted at the start of each pass
  coord backup[max_checkpoints] = {};
  float backup_tolerance = 0;

  driver_state driver;

  // The last run, kept here so that a run allocates nothing (and tests can
  // see where a run ended).
  car run_car = {};
  int32_t tick = 0;
  int32_t laps = 0;

  random_source random = c_library_random();
  run_timer timer = nullptr;  // nullptr: run_once

  // Threads that time trials: 1 times them one after the other; more time
  // the trials ahead speculatively, with the same draws, decisions and
  // output (a scripted timer always runs them one after the other).
  int32_t threads = 1;
  // Times the trials ahead also with one thread (on one worker beside the
  // search thread), for tests and the benchmark that compare it with the
  // plain search.
  bool speculate_on_one_thread = false;
  std::unique_ptr<trial_pool, trial_pool_deleter> pool;
  FILE* out = stdout;
  progress_line progress;
  // The row of the last record as it was printed (entries 0 to n).
  coord record_list[list_capacity] = {};
  float record_tolerance = 0;
  int32_t record_entries = 0;
  // Called after each record is printed, with s->row the record; nullptr:
  // nothing (the program draws a picture of each record when asked).
  void (*on_record)(search_state* s, void* context) = nullptr;
  void* record_context = nullptr;
};

// --- Start-up -------------------------------------------------------------

// The first row of db whose name equals name, or -1.
int32_t find_row(const char* name);

// The seed of RALLOX_SEED: a decimal number from 0 to 4294967295, nothing
// else around it. False for anything else.
bool parse_seed(const char* text, uint32_t* seed);

// The thread count of RALLOX_THREADS: a decimal number from 1 to
// max_threads, nothing else around it. False for anything else.
constexpr int32_t max_threads = 256;
bool parse_threads(const char* text, int32_t* threads);

// The cores this process may run on (at least 1).
int32_t available_cores();

// What the optimizer makes of a row: "five laps in N ticks (S s)" or "the
// run fails after L laps, at tick T", and "; the record says R" when the
// record's own time differs (a pasted row's tolerance has two decimals).
std::string record_verdict(const track* trk, SDL_Surface* fun, const checkpoint_set* row,
                           int32_t recorded_time);

// Makes the search write a picture of every record into folder (made when
// missing) as <track>-<record number>-<time>.png: the track with the
// record's checkpoints and driven path, coloured by speed, and its time.
// False, with a message on standard error, when folder cannot be made.
bool draw_records_into(search_state* s, const char* folder);

// The whole program: command line, catalogue, function map, row (seeded
// when the track has none) and the search. Returns the exit status.
int optimizer_main(int argc, char** argv);

// --- Search ---------------------------------------------------------------

// Removes every checkpoint strictly closer than pruning_distance to the one
// before it (the one after a removal is compared with its own successor
// only; the last is never compared with the first). Returns the removals.
int32_t prune_checkpoints(coord* list);

// Drives one run of at most five laps from the track's start with the
// checkpoint driver on row. Returns the tick of the fifth lap, or
// failed_time: also as soon as the run can no longer finish below
// best_time, since such a time could not be kept. Reads nothing shared but
// the track and the map, so that several threads can time rows at once.
int32_t time_row(const track* trk, SDL_Surface* fun, const checkpoint_set* row, int32_t best_time,
                 run_state* r);

// A run that is given up as soon as its result can no longer count: every
// 64 ticks it reads *current, and it ends (failed_time) when that is no
// longer expected. The speculative search gives up the runs built from a
// base that a record has replaced.
struct run_abandon {
  const std::atomic<uint64_t>* current = nullptr;
  uint64_t expected = 0;
};
int32_t time_row(const track* trk, SDL_Surface* fun, const checkpoint_set* row, int32_t best_time,
                 run_state* r, const run_abandon& abandon);

// Times the row being optimised; the run's end state is kept in s.
int32_t run_once(search_state* s);

void save_backup(search_state* s);
void restore_backup(search_state* s);

// The mutation, in one place for the serial and the threaded search: its
// 1 + 2 * s->n draws, each of at most s->precision either way, in the order
// they are applied (the tolerance's in hundredths, then x and y of each
// checkpoint), and their application to a row that holds the base.
constexpr int32_t max_mutation_draws = 1 + 2 * max_checkpoints;
void draw_mutation(search_state* s, int32_t* changes);
void apply_mutation(const int32_t* changes, int32_t n, checkpoint_set* row);

// Moves the tolerance and every checkpoint of the row by random amounts of
// at most precision (tolerance: precision / 100) from the backup.
void mutate(search_state* s);

// Prints "new record" and the row in source form.
void print_record(search_state* s);

// Times the row; keeps it on a record, else puts the backup back; then
// backs the row up and mutates it.
void trial(search_state* s);

// One pass at the current precision (with "starting again..." first when
// a sweep has just ended with a record). Returns false when the search is
// over: a sweep has ended without a record.
bool run_pass(search_state* s);

// The 1000 trials of a pass on s->threads threads: the trials ahead are
// drawn in order and timed at once from the current base; when one makes a
// record, the ones after it are timed again from the new base with the
// same draws. Output, draws and decisions are those of trial() 1000 times.
// Leaves the row and the backup as trial() leaves them.
void speculative_trials(search_state* s);

// Ends the worker threads (search() does it when it ends).
void release_workers(search_state* s);

// The runs the workers have timed so far, those thrown away after a record
// included (the benchmark's measure of the work lost).
int64_t speculative_runs(search_state* s);

// Passes until a sweep brings no record; the progress line is erased at
// the end.
void search(search_state* s);

// --- Progress line ----------------------------------------------------------

// A pass begins: the line shows it at once.
void progress_pass(search_state* s);
// trial (1..1000) of the pass has been decided; the line is redrawn when
// it has stood for a quarter of a second.
void progress_trial(search_state* s, int32_t trial);
// Takes the line off the terminal (before a write to standard output and
// at the end); the next progress_trial or progress_pass draws it again.
void progress_hide(search_state* s);
// The text of the line for trial of the current pass (not cut to width).
void progress_text(const search_state* s, int32_t trial, char* text, size_t size);

#endif
