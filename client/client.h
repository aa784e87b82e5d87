#ifndef RALLOX_CLIENT_CLIENT_H
#define RALLOX_CLIENT_CLIENT_H

// The display client: a person's player of the race protocol. It speaks to
// the server through the same player step as the bot (the same key log,
// sending, confirmation, pacing, collision adoption and time-out); between
// steps it reads the keyboard and draws. What the step does not use, the
// other cars of "positions" and the ranking of "finish", it reads from the
// datagrams as they pass through the seam.
//
// All state lives in one client_state; the network, the clock and the
// keyboard sit behind seams, so that tests can race it on a real server with
// scripted keys and draw it under SDL's dummy video driver.

#include <SDL.h>
#include <SDL_net.h>

#include <cstddef>
#include <cstdint>

#include "client/draw.h"
#include "client/sound.h"
#include "core/tracklist.h"
#include "driver/checkpoint_driver.h"
#include "net/datagram.h"
#include "net/socket.h"
#include "player/player.h"

// A race without a word from the server for this long shows the silent
// screen ("positions" come every network_speed ticks).
constexpr uint32_t silent_after_ms = 1500;
// Frames are drawn at most this often while nothing changes (countdown).
constexpr uint32_t frame_interval_ms = 16;
// Escape during a race leaves only when pressed again within this time.
constexpr uint32_t escape_confirm_ms = 3000;

// What the person asks for, read once per pass of the client's loop.
struct client_controls {
  int keys;                 // key bits held now
  bool quit;                // the window closed: leave at once
  bool toggle_driver;       // F1 went down
  bool retry;               // Return went down
  bool escape;              // Escape went down
  bool toggle_sound;        // M went down
  bool toggle_full_screen;  // F11 went down
  bool redraw;              // the window was uncovered: show the frame again
  // Watching a record: Space, + and -, the full stop, 1 to 9, Tab.
  bool pause;
  int speed_change;  // +1 faster, -1 slower
  bool step_tick;
  int jump_lap;  // 0: none
  bool next_car;
  bool toggle_ghost;  // G
};

struct client_input {
  void (*poll)(void* context, client_controls* out);
  void* context;
};

// The keyboard and the window's events through SDL: the arrow keys or
// W/A/S/D, Escape and window close, F1, Return, M and F11.
client_input sdl_input();

struct client_clock {
  uint32_t (*now_ms)(void* context);
  void (*sleep)(void* context, uint32_t ms);
  void* context;
};
client_clock sdl_clock();

struct client_settings {
  char host[256];
  uint16_t port;
  char name[pseudo_size];
  int colour;  // 0 to 15
};

struct track_picture {
  const track* t;
  SDL_Surface* picture;  // in the display's format; null when it could not be loaded
  SDL_Surface* minimap;  // for a picture larger than the screen; otherwise null
};
constexpr int max_track_pictures = 64;

// Another car of "positions", followed from one to the next. Entries carry
// no slot: a car is known by its place in slot order while the field stays
// the same.
//
// Between two "positions" a car is drawn where its last two say it is
// heading (its speed and heading from one to the next), and a difference
// between that prediction and the next "positions" is blended out over one
// interval instead of making the car jump.
struct followed_car {
  car_view last;       // as the last "positions" gave it
  uint32_t last_tick;  // its server tick
  uint32_t heard_ms;   // when it came (client clock)
  bool moving;         // the speed below is known (two "positions" in a row)
  double speed_x;      // pixels per millisecond
  double speed_y;
  double turn;      // radians per millisecond
  double offset_x;  // where it was drawn minus where it was when the last
  double offset_y;  //   came; fades out over one interval
  double offset_angle;
  int32_t sector;  // followed over the function map the way the server counts
  int32_t laps;    // sector wraps
};

// A car further than this from where it was drawn is put there at once (a
// collision's push, or another car in its place).
constexpr double snap_distance_px = 64;

// The own race as the client keeps it, beside the player's car.
struct race_record {
  uint32_t start_tick;  // the tick of the race's "track"
  uint32_t lap_start_tick;
  int32_t laps_seen;
  uint32_t last_lap_ms;
  uint32_t best_lap_ms;
  int32_t split_ms;
  uint32_t split_until_ms;  // the split is shown until then (client clock)
  // Seen from its countdown with the same field in every "positions": only
  // then is the position shown, so that it is never wrong.
  bool whole_field;
  bool positions_heard;     // a "positions" of this race has come
  uint32_t positions_tick;  // the server tick of the latest
  uint32_t own_time_ms;     // the own car's time at its last lap (or at "finish")
};

// Sectors a followed car may skip between two "positions" and still count as
// moving ahead; more looks like a car going backwards.
constexpr int32_t max_sector_skip = 8;
constexpr int32_t sectors_per_lap = 32;  // the server's score is laps x 32 + sector
constexpr uint32_t split_shown_ms = 5000;

struct ghost_lap;  // client/ghost.h

struct client_state {
  client_settings settings;
  track* ring;  // the catalogue, loaded once
  player_state player;
  datagram_socket udpsock;
  datagram_io network;  // the seam under the client's own look at each datagram
  client_input input;
  client_clock clock;
  SDL_Surface* screen;  // the display surface
  display_kit kit;
  track_picture pictures[max_track_pictures];
  int picture_count;

  // From the server's datagrams, beside what the player step does with them.
  followed_car others[max_other_cars];
  int other_count;
  race_record record;
  ranking_line ranking[max_ranking];
  int ranking_count;
  bool ranking_shown;      // from "finish" until the next race starts
  uint32_t last_heard_ms;  // the last datagram from the server
  uint32_t collisions;     // "collision" messages received
  uint32_t finishes;       // "finish" messages received
  uint32_t races;          // races started
  uint32_t race_passes;    // race passes of the current race
  char title[32];          // the raced track's name for a person (its list entry's second line)
  bool counting_down;

  // The camera's look-ahead: how far ahead of the own car the middle of the
  // screen is, following the car's travel smoothly.
  double ahead_x;
  double ahead_y;
  uint32_t camera_ms;  // when the look-ahead last moved

  // Sound: the engine follows the car; the countdown, collisions and laps
  // start their sounds once each.
  sound_state sound;
  int countdown_beeped;         // the countdown second last beeped
  uint32_t collisions_sounded;  // collisions that have made their noise

  // Keys: the person's, or the checkpoint driver's after F1.
  client_controls controls;
  bool driver_on;
  bool driver_missing;  // no checkpoints for this track: the person drives
  driver_state driver;

  // Drawing between passes, never holding one up.
  uint32_t frame_estimate_ms;  // what the next frame is expected to take
  uint32_t last_frame_ms;
  uint32_t frame_started_ms;  // when the last frame drawn began
  uint32_t frames_drawn;
  uint32_t frames_skipped;    // passes whose frame did not fit before the next pass
  uint32_t frames_unchanged;  // frames not drawn because they would show the same
  client_view shown;          // the frame on the screen
  client_view next;           // the frame of this pass, before it is compared
  bool shown_valid;           // shown holds it (false: the next frame is drawn)
  bool quit;
  bool full_screen;
  bool back_to_start;        // Escape on the silent screen: the start screen again
  uint32_t escape_until_ms;  // Escape was pressed once in a race: a second one leaves until then
  char server_shown[128];    // "host port N", for the waiting screen
  char tried[160];           // "No answer from host port N", for the silent screen

  // A ghost in the race: the one given (--ghost), or the one saved for the
  // raced track in ghost_dir, loaded at each race's start. G hides it.
  ghost_lap* ghost;  // owned; null until one is loaded
  bool ghost_given;
  bool ghost_hidden;
  char ghost_dir[4096];  // "": no ghosts from a folder
};

// Fresh state: the SDL seams, no socket, nothing loaded.
void client_state_init(client_state* c);

// After SDL video is up with the 1024 x 768 display surface: the catalogue,
// the track pictures, the turned cars, SDL_net and the datagram buffer.
// False after writing what failed to standard error.
bool client_load(client_state* c);

// Opens the socket, resolves the server and sends "connect". False after
// writing why (the socket could not be opened). A host that does not
// resolve leaves player.server_known false; nothing is sent.
bool client_connect(client_state* c);

// One pass of the client's loop: the person's controls, the player step
// when it is due, a frame when it fits before the next step, then a short
// sleep. *next_step_ms is when the step is due. Returns false once the
// person has left ("disconnect" sent).
bool client_pass(client_state* c, uint32_t* next_step_ms);

// The window to full screen and back (F11); screen is the new display
// surface. Unchanged when the display cannot.
void client_toggle_full_screen(client_state* c);

// Runs passes until the person leaves; "disconnect" is sent then.
void client_run(client_state* c);

// Sends "connect" again (resolving the host again if it did not resolve),
// and the wait begins anew: Return on the silent screen. What waits in the
// socket from before is dropped first, so that only the server's answer to
// this "connect" starts a race.
void client_reconnect(client_state* c);

// Sends "disconnect" to the server, if it is known.
void client_disconnect(client_state* c);

// Opens the sound (SDL's audio); the client races silent when it cannot.
void client_open_sound(client_state* c);

// Releases what client_load, client_open_sound and client_connect took.
void client_close(client_state* c);

// What the client reads from one datagram of the server beside the player
// step: the other cars of "positions", the ranking of "finish", a
// "collision", and that the server is there.
void client_note_datagram(client_state* c, const uint8_t* data, size_t length);

// Follows a car's sector to the one it is in now (s, 0 to 31), counting a
// lap when it wraps past the last sector.
void follow_sector(followed_car* f, int32_t s);

// Where a followed car is drawn at the client's time now_ms, with the
// interval between two "positions" of interval_ms.
car_view drawn_car(const followed_car& f, uint32_t now_ms, uint32_t interval_ms);

// The own car's position among the followed cars: 1 + those ahead of it
// (more laps, or as many and a later sector).
int race_position(const client_state* c);

// The view of what the client shows now, for draw_frame.
void client_build_view(const client_state* c, client_view* view);

// The start screen: the public servers when RALLOX_LIST_HOST is set (F5
// fetches them again), then the server, the name and the colour, each typed
// into a line input that shows the screen only when it changes. notice, when not empty, says what
// went wrong before (an unknown host). False when the person leaves with Escape (or closes the
// window).
bool start_screen(SDL_Surface* screen, display_kit* kit, client_settings* settings,
                  const char* notice);

#endif
