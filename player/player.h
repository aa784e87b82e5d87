#ifndef RALLOX_PLAYER_PLAYER_H
#define RALLOX_PLAYER_PLAYER_H

// A player of the race protocol, as every program that races on a server
// speaks it (the bot, a display client): the wait between races, the ring
// walk on "track", the countdown, the race passes with the key log, the
// sending of "keys", the confirmations and the pacing they set, the
// adoption of a "collision", the time-out, and the pause after "finish".
//
// It is a machine that never sleeps: player_step does one pass and returns
// the pause it wants before the next one; the caller sleeps (the bot), or
// draws and reads the keyboard (a display client). The keys of each race
// pass come from a source the caller supplies. All datagrams go through the
// datagram seam; nothing here ends the program.

#include <SDL_net.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/car.h"
#include "core/tracklist.h"
#include "net/datagram.h"
#include "protocol/protocol.h"
#include "rules/race_rules.h"

struct SDL_Surface;

// More than the race ever holds: it ends once 500 ticks are unconfirmed.
constexpr size_t key_log_capacity = 10000;
constexpr size_t key_log_timeout = 500;
constexpr uint32_t tick_ms = race_tick_ms;
constexpr uint32_t finish_pause_ms = race_finish_pause_ms;
// The server is silent for up to 10.5 s: the 5 s pause after a race, then
// the 5.5 s countdown of the next, during which a "connect" waits in its
// socket. A player that hears nothing from its server for longer than this
// (counted in the pauses it takes) leaves at its next wait pass: the
// silence, and 5.5 s for connects and replies lost on a lossy link.
constexpr uint32_t server_pause_ms = race_finish_pause_ms;
constexpr uint32_t server_countdown_ms = race_start_pause_ms;
constexpr uint32_t server_silence_limit_ms = server_pause_ms + server_countdown_ms + 5500;
// Until a "track" answers it, "connect" is sent again this often; so it is
// after "disconnected" and after a race that heard nothing (at once, then
// this often). A server that holds the player's slot logs the copies as
// "allready connected"; a lost "connect" or join reply costs a second.
constexpr uint32_t connect_resend_ms = 1000;
// Datagrams a race pass reads at most. A server sends one or two a pass;
// under a flood the rest wait in the socket and the pass goes on.
constexpr int max_datagrams_per_pass = 1024;

// Where the keys of a race pass come from: the key bits for the car on the
// track raced, or false when there are none to be had (the source has said
// why); the player then stops with player_keys_failed.
// prepare, when there is one, is called once a race's function map is
// loaded, before the countdown (the bot seeds a checkpoint row there for a
// track that has none, so that its first race pass starts on time).
struct key_source {
  bool (*next)(void* context, const track* raced, const car* c, SDL_Surface* fun, int* keys);
  void* context;
  void (*prepare)(void* context, const track* raced, SDL_Surface* fun);
};

// One race: created when it starts, meaningless once it has ended.
struct player_race {
  car c;
  SDL_Surface* fun;
  char key_log[key_log_capacity + 1];  // one key character per unconfirmed tick, then a zero
  size_t key_count;
  uint32_t first_tick;  // the tick of key_log[0]
  int32_t tick_pause;   // ms to sleep at the end of this pass
  // Passes since a send of "keys" last failed, while no send has worked
  // since (0 while sends work): a failed send is a lost datagram, and only
  // sends that keep failing for the race's time-out end the player.
  int32_t failing_passes;
  int send_errno;  // errno after the last failed send, 0 when it set none
};

// Where the machine stands between two steps.
enum player_stage {
  player_waiting,       // wait passes between races
  player_racing,        // the countdown, then race passes
  player_finish_pause,  // the pause after "finish"
  player_over,          // the wait ended, or the player stopped (see end)
};

// Why the player stopped, once it has: the wait ran out or an orderly stop
// (a failure whose line has been written, after which the program leaves as
// usual), the key source had no keys, or a "keys" could not be sent.
enum player_end {
  player_running,
  player_quit,
  player_keys_failed,
  player_send_failed,
};

struct player_state {
  int32_t network_speed;  // "keys" go out every network_speed logged ticks
  track* tracklist;       // rests on the track of the last race
  // The one datagram buffer: every send and every datagram received from the
  // server. Its address field holds the server's address.
  UDPpacket* packet;
  bool server_known;  // the host resolved; otherwise nothing is sent
  player_race race;
  datagram_io io;
  key_source keys;
  FILE* out;                  // event lines
  FILE* err;                  // failure lines
  uint32_t silence_limit_ms;  // silence from the server that ends the wait

  player_stage stage;
  player_end end;
  // Milliseconds of pauses since a datagram last came from the server (or
  // since the connection); the wait ends once it reaches silence_limit_ms.
  uint32_t silent_ms;
  // The "connect" sent, kept to be sent again, and the milliseconds spent
  // waiting for a race since it last went out or a "track" came.
  uint8_t connect_bytes[packet_capacity];
  size_t connect_length;
  uint32_t since_connect_ms;
  int32_t countdown_left;  // countdown pauses still to come in this race
  bool timed_out;          // the race ends after the pause of the last pass
  // The "track" that ended the last race, started by the next wait pass
  // unless another "track" comes first; other datagrams do not replace it.
  // Its name is kept in next_track_name.
  bool track_waiting;
  track_message next_track;
  char next_track_name[packet_capacity];
  // The race last begun: its track and the tick of its "track". A second
  // copy of that "track" (a duplicated datagram) is neither the end of the
  // race nor a new one. Forgotten at "finish": a "track" after it always
  // starts a race, even one with the same track and tick (a one-track list
  // raced with 0 laps ends a race without a tick).
  const track* raced;
  uint32_t raced_tick;
  // Receive scratch: a datagram from another sender must leave packet as it was.
  uint8_t inbox[packet_capacity];
};

// Fresh state: network_speed 1, waiting, the standard streams, the silence
// limit; no seam, key source, packet or catalogue yet.
void player_init(player_state* p);

// Builds "connect" in packet with the name and colour and sends it to the
// server's address (when it resolved); the wait begins. The wait sends it
// again every connect_resend_ms until a "track" comes.
void player_connect(player_state* p, const char* pseudo, uint16_t color);

// One pass of the machine: a wait pass, a countdown pause, a race pass or
// the pause after "finish". Returns the milliseconds to pause before the
// next step; once the stage is player_over there is no next step.
uint32_t player_step(player_state* p);

// Releases the race's function map, if a race is under way.
void player_close(player_state* p);

// ---------------------------------------------------------------------------
// The pieces of the machine, for tests.

// Handles a "track" message: ring walk, then the start of its race.
// Unknown track or unloadable map: the line on err and end = player_quit.
void player_handle_track(player_state* p, const track_message& m);

// Loads the function map of p->tracklist and places the car; false
// (end = player_quit) when the map cannot be loaded.
bool player_race_begin(player_state* p, uint32_t first_tick);
void player_race_end(player_state* p);
// True when m repeats the "track" of the race last begun (same track name
// and tick): a duplicated datagram, not a new race.
bool repeats_race_begun(const player_state* p, const track_message& m);

enum race_pass_result {
  race_continues,
  race_ended_by_message,  // the message is in packet, its kind in *ended_by
  race_timed_out,         // more than 500 keys unconfirmed once this pass has paused
  race_failed,            // end says why
};
// One race pass without its pause (left in race.tick_pause).
race_pass_result player_race_pass(player_state* p, message_kind* ended_by);

#endif
