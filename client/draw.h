#ifndef RALLOX_CLIENT_DRAW_H
#define RALLOX_CLIENT_DRAW_H

// One frame of the display client, drawn from a plain record of what it
// shows, so that a test can draw a frame with known cars and compare it with
// a picture.

#include <SDL.h>

#include <cstdint>

#include "client/sprites.h"
#include "rules/race_rules.h"

constexpr int screen_width = 1024;
constexpr int screen_height = 768;
constexpr int max_other_cars = 31;
constexpr int max_ranking = race_finish_ranks;

struct car_view {
  int x;
  int y;
  double angle;  // radians
  int colour;
  bool braking;
  bool reversing;
};

// One line of "finish": the name and the laps read from its "%s : %d"
// (the score is laps x 32 + sector).
struct ranking_line {
  char name[80];  // up to 79 bytes; bytes the font cannot show became '?'
  int laps;
  int colour;
  bool own;  // the player's own name and colour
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
  // The track point at the screen's top left corner: the camera. Negative
  // when a picture smaller than the screen is centred on it.
  int view_x;
  int view_y;
  SDL_Surface* minimap;  // the picture made small, for tracks larger than the screen; or null
  const char* title;     // the track's name for a person
  car_view own;
  bool own_shown;
  car_view others[max_other_cars];
  int other_count;
  int laps;
  uint32_t race_ms;      // race time, from the tick of the race's "track"
  uint32_t last_lap_ms;  // 0: no lap done yet
  uint32_t best_lap_ms;  // 0: no lap done yet
  bool split_shown;      // just after a lap that has a best before it
  int32_t split_ms;      // that lap against the best before it (negative: faster)
  int position;          // 1 for the lead; 0 when not known for sure
  int field_size;        // cars in the race, the own one too, when position is known
  int countdown;         // whole seconds to go, shown while counting down
  ranking_line ranking[max_ranking];
  int ranking_count;
  uint32_t own_time_ms;   // the own car's time for its laps, shown in the ranking
  bool driver;            // the checkpoint driver has the car
  bool no_driver;         // F1 was pressed on a track the driver has no checkpoints for
  const char* message;    // waiting and silent screens
  const char* detail;     // a second line under the message
  const char* keys;       // what the keys do there, under the detail
  const char* notice;     // over a race: "Escape again leaves the race"
  bool help;              // the help line in the corner
  bool muted;             // M has silenced the sound: the help line says so
  const char* help_text;  // the help line's keys instead of the race's own; or null
  // A ghost: a lap driven before, drawn translucent where it was at the
  // same time of its lap.
  bool ghost_shown;
  car_view ghost;
};

// What a frame needs besides the view: the turned cars and a few surfaces
// made once.
struct display_kit {
  car_sprites sprites;
  SDL_Surface* band;     // dark strip under the head-up line
  SDL_Surface* panel;    // dark box under the ranking
  SDL_Surface* scratch;  // one line of text before it is enlarged
};

// The camera for a car at (x, y) looking toward (x + ahead_x, y + ahead_y)
// on a picture of w x h: the look-ahead point in the middle of the screen,
// the view kept inside the picture; a picture narrower (or lower) than the
// screen is centred instead.
void place_camera(double x, double y, double ahead_x, double ahead_y, int w, int h, int* view_x,
                  int* view_y);

// The small map of a picture larger than the screen (null for one that
// fits, or when it cannot be made): at most minimap_w x minimap_h, in the
// display's format.
constexpr int minimap_w = 200;
constexpr int minimap_h = 150;
SDL_Surface* make_minimap(SDL_Surface* picture);

// Loads the sprites and makes the surfaces; false after writing why to
// errors.
bool make_display_kit(display_kit* kit, FILE* errors);
void free_display_kit(display_kit* kit);

// The head-up line: track, laps, race time, last and best lap with the split,
// the position (or the other players), and the driver when it has the car.
// Written into line (at least 128 bytes).
void format_head_up(const client_view* view, char* line, size_t size);

// A time as m:ss.cc (minutes, seconds, hundredths), into text (16 bytes).
void format_race_time(uint32_t ms, char* text, size_t size);

// One ranking line: "1. name", the laps, and the own time on the own line.
void format_ranking_line(const client_view* view, int index, char* line, size_t size);

// True when two views make the same frame, so that the second need not be
// drawn.
bool same_frame(const client_view* a, const client_view* b);

// Draws the whole frame into screen (screen_width x screen_height); does not
// show it.
void draw_frame(SDL_Surface* screen, display_kit* kit, const client_view* view);

#endif
