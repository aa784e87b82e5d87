#ifndef RALLOX_CLIENT_DRAW_H
#define RALLOX_CLIENT_DRAW_H

// One frame of the display client, drawn from a plain record of what it
// shows, so that a test can draw a frame with known cars and compare it with
// a picture.

#include <SDL.h>

#include <cstdint>

#include "client/sprites.h"

constexpr int screen_width = 1024;
constexpr int screen_height = 768;
constexpr int max_other_cars = 31;
constexpr int max_ranking = 10;

struct car_view {
  int x;
  int y;
  double angle;  // radians
  int colour;
  bool braking;
  bool reversing;
};

struct ranking_line {
  char text[96];  // "%s : %d" from "finish": a name of up to 79 bytes and a score
  int colour;
};

enum view_mode {
  view_waiting,    // connected, no race known yet: message
  view_countdown,  // a race about to start: track, own car, countdown
  view_race,       // track, every car, head-up line
  view_ranking,    // the race as it ended, with the ranking over it
  view_silent,     // the server has stopped answering: a clear screen and message
};

struct client_view {
  view_mode mode;
  SDL_Surface* picture;  // the track picture in the display's format; null: none known
  const char* title;     // the track's name for a person
  car_view own;
  bool own_shown;
  car_view others[max_other_cars];
  int other_count;
  int laps;
  uint32_t race_ms;  // race time
  int countdown;     // whole seconds to go, shown while counting down
  ranking_line ranking[max_ranking];
  int ranking_count;
  bool driver;          // the checkpoint driver has the car
  bool no_driver;       // F1 was pressed on a track the driver has no checkpoints for
  const char* message;  // waiting and silent screens
  const char* detail;   // a second line under the message
};

// What a frame needs besides the view: the turned cars and a few surfaces
// made once.
struct display_kit {
  car_sprites sprites;
  SDL_Surface* band;     // dark strip under the head-up line
  SDL_Surface* panel;    // dark box under the ranking
  SDL_Surface* scratch;  // one line of text before it is enlarged
};

// Loads the sprites and makes the surfaces; false after writing why.
bool make_display_kit(display_kit* kit);
void free_display_kit(display_kit* kit);

// The head-up line: track, laps, race time, other players, and the driver
// when it has the car. Written into line (at least 128 bytes).
void format_head_up(const client_view* view, char* line, size_t size);

// Draws the whole frame into screen (screen_width x screen_height); does not
// show it.
void draw_frame(SDL_Surface* screen, display_kit* kit, const client_view* view);

#endif
