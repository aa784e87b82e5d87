#ifndef RALLOX_CLIENT_WATCH_H
#define RALLOX_CLIENT_WATCH_H

// Watching a race record in the client's window: the race is run again
// through the server's own step (replay/), and every car, name and colour is
// drawn from the server's state as the race had it, the camera on one car
// (Tab cycles), with its head-up line and the ranking at the end. The watch
// runs on a clock of its own: paused, slower or faster, a tick at a time,
// or from the start of a lap (a replay runs far faster than the race, so a
// jump back runs the race again from its start).

#include <cstdint>
#include <string>

#include "client/client.h"
#include "record/record.h"

struct replay_run;

// The watch's speeds, in hundredths: an eighth to sixteen times.
constexpr int watch_speed_count = 8;
constexpr int watch_speeds[watch_speed_count] = {12, 25, 50, 100, 200, 400, 800, 1600};
constexpr int watch_normal_speed = 3;

// What the head-up line needs of each slot, followed tick by tick.
struct watch_slot {
  int32_t laps_seen;
  int32_t lap_end;  // car tick of its last lap's end (its race start at first)
  uint32_t last_lap_ms, best_lap_ms;
  int32_t split_ms;
  uint64_t split_until_ms;  // on the watch's clock
};

// A car as the race last had it (the server takes the ranked cars out of
// the race once it has ended).
struct watch_car {
  bool active;
  car c;
  char name[record_name_size];
};

struct watch_state {
  const record_file* record;
  track* ring;
  replay_run* run;
  const track* raced;  // the record's track in the client's catalogue
  char title[64];
  int followed;  // the slot the camera follows; -1 before any car is there
  bool paused;
  int speed;        // index into watch_speeds
  double clock_ms;  // the watch's clock on the replay's: ms from the record's start
  int32_t ticks;    // race ticks run
  bool finished;    // the race's end has been reached
  watch_slot slots[record_slots];
  watch_car cars[record_slots];
  ranking_line ranking[max_ranking];
  int ranking_count;
  char notice[128];  // the followed car, paused or not, the speed: written in place
};

// Starts watching a record read before (kept by the caller while watching);
// false with problem set when it cannot be replayed here.
bool watch_open(watch_state* w, const record_file* record, track* ring, std::string* problem);
void watch_close(watch_state* w);

// Moves the watch's clock on by real_ms of the person's time at its speed
// (nothing while paused), running the race's steps that fall due.
void watch_advance(watch_state* w, double real_ms);
// One race tick on, paused or not.
void watch_step_tick(watch_state* w);
// From the moment the followed car began lap `lap` (1: the race's start);
// the race's end when it never did. False when the race cannot be run again.
bool watch_jump_to_lap(watch_state* w, int lap);
// The camera to the next car in slot order.
void watch_next_car(watch_state* w);
// Faster (+1) or slower (-1), within the speeds.
void watch_change_speed(watch_state* w, int change);

// The server tick the watch has reached.
int32_t watch_tick(const watch_state* w);

// The view of the watch now, with the track pictures of the client.
void watch_build_view(watch_state* w, const client_state* c, client_view* v);

// The whole watch in the client's window until Escape or the window's
// close; status 0, or 1 after writing why the record cannot be watched.
int watch_record(client_state* c, const char* path);

#endif
