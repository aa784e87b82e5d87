#ifndef RALLOX_VIEWER_DRIVE_H
#define RALLOX_VIEWER_DRIVE_H

// The compiled-in checkpoint driver on a function map, tick by tick, as the
// optimizer and the bot run it: bot_ia decides, move_car steps. Shared by
// the track maker, the viewer and the track tests.

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "core/car.h"
#include "driver/checkpoint_driver.h"

struct start_point {
  int32_t x = 0;
  int32_t y = 0;
  int32_t angle = 0;  // whole degrees, as in tracks/list.txt
};

// A 32-bit software surface (red 0xff, green 0xff00, blue 0xff0000), every
// pixel (r, g, b) = (0, 0, 0). Freed with SDL_FreeSurface.
SDL_Surface* new_map_surface(int w, int h);
void put_rgb(SDL_Surface* s, int x, int y, uint8_t r, uint8_t g, uint8_t b);

// A car at rest on the start point, as every program places it.
car car_at_start(const start_point& start);

// A driver already on the track's row and aiming at checkpoint `next`, as
// a second race on the same track finds it (a fresh driver_state would look
// the row up on its first call and restart at checkpoint 0).
driver_state driver_on(const char* track, int32_t next);

// One tick as recorded by drive(): the car before the step (the position
// whose pixel the step samples), the driver's target index before its call,
// and the lap event of the step.
struct tick_record {
  float x, y, speed;
  int32_t next_checkpoint;
  int32_t lap_state;
  int32_t laps;  // after the step
};

struct drive_limits {
  int cycles = 0;     // stop after the driver's index wrapped to 0 this often (0: no limit)
  int laps = 0;       // stop after this many completed laps (0: no limit)
  int max_ticks = 0;  // stop after this many ticks (0: no limit)
};

// Drives from the car's state with the driver's state until a limit is
// reached; lap_state is cleared after every step as the optimizer does.
// Appends one record per tick when log is not null.
struct drive_result {
  int ticks = 0;
  int cycles = 0;
  int laps = 0;
  int blocked = 0;
  int max_stall = 0;   // longest run of consecutive ticks ending below speed 0.01
  int bad_events = 0;  // lap events other than 1
  int first_bad_tick = -1;
  std::vector<int> lap_ticks;    // tick (from 0) in which each lap was completed
  std::vector<int> cycle_ticks;  // tick (from 0) in which the driver's index wrapped to 0
};
// With row set, the driver steers by that row instead of the table's row
// for the track (the optimizer's candidates, records pasted into the viewer).
drive_result drive(const char* track, SDL_Surface* fun, car* c, driver_state* driver,
                   const drive_limits& limits, std::vector<tick_record>* log,
                   const checkpoint_set* row = nullptr);

#endif
