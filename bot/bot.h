#ifndef RALLOX_BOT_BOT_H
#define RALLOX_BOT_BOT_H

// The network bot: joins one server, drives every race it announces with
// the checkpoint driver, predicts its own car and follows the server's
// confirmations and corrections.
//
// All program state lives in one bot_state; sockets and sleeps sit behind
// the datagram seam, output behind two streams and random moves behind a
// random source, so that tests can run the wait loop and the race loop in
// memory. No function ends the program: each failure is left in `end` for
// main to turn into the exit status.

#include <SDL_net.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/car.h"
#include "core/random.h"
#include "core/tracklist.h"
#include "driver/checkpoint_driver.h"
#include "net/datagram.h"

struct SDL_Surface;

constexpr size_t bot_packet_capacity = 1024;
// More than the race ever holds: it ends once 500 ticks are unconfirmed.
constexpr size_t key_log_capacity = 10000;
constexpr size_t key_log_timeout = 500;
constexpr int wait_loop_passes = 500;

// Why the bot stops, once it must: the orderly exit ("quit", status 0), a
// track missing from the checkpoint table (status 1) or a "keys" that could
// not be sent (status 2). The failure's line has been written by then.
enum bot_end {
  bot_running,
  bot_quit,
  bot_unknown_checkpoints,
  bot_send_failed,
};

// The identity sent in "connect".
struct bot_config {
  char pseudo[80];
  int32_t color;
};

// One race: created when it starts, meaningless once it has ended.
struct bot_race {
  car c;
  SDL_Surface* fun;
  char key_log[key_log_capacity + 1];  // one key character per unconfirmed tick, then a zero
  size_t key_count;
  uint32_t first_tick;  // the tick of key_log[0]
  int32_t tick_pause;   // ms to sleep at the end of this pass
};

struct bot_state {
  bot_config config;
  int32_t aleas;          // random moves: 0 never, N one tick in N on average
  int32_t network_speed;  // "keys" go out every network_speed logged ticks
  track* tracklist;       // rests on the track of the last race
  UDPsocket udpsock;
  // The one datagram buffer: every send and every datagram received from the
  // server. Its address field holds the server's address.
  UDPpacket* packet;
  bool server_known;  // the host resolved; otherwise nothing is sent
  driver_state driver;
  bot_race race;
  // The UDP seam on udpsock by default; its sleep returns early once a stop
  // is requested.
  datagram_io io;
  FILE* out;             // event lines, standard output by default
  FILE* err;             // failure lines, standard error by default
  random_source random;  // the C library's rand by default
  // Receive scratch: a datagram from another sender must leave packet as it was.
  uint8_t inbox[bot_packet_capacity];
  bot_end end;
};

// Set by the SIGINT/SIGTERM handler; every loop tests it.
extern volatile std::sig_atomic_t bot_stop_requested;

// Fresh state with network_speed 1, the real socket seam, the standard
// streams and the C library's rand.
void bot_state_init(bot_state* bot);
bool bot_stopping(const bot_state* bot);

// Start-up: signals, catalogue, name and colour, SDL, SDL_net, packet. A
// failure writes its line and sets end to bot_quit.
void rallox_init(bot_state* bot);
// Opens the socket, sends "connect" and runs the wait loop; races run from
// inside it. Returns when the loop ends or the bot must stop.
void rallox_connect(bot_state* bot, const char* host, uint16_t port);
// The end of the program: the orderly exit prints "quit" and shuts down
// SDL_net and SDL. Returns the exit status for main.
int rallox_exit(bot_state* bot);

// The wait loop between races (socket already open, "connect" sent).
void bot_wait_loop(bot_state* bot);
// Acts on the "track" message in packet: ring walk, then the race, then the
// pause after "finish". Unknown track: message and end = bot_quit.
void handle_track(bot_state* bot);

// One race from an accepted "track" until it ends.
void rallox_launch(bot_state* bot, uint32_t first_tick, uint8_t start);

// The race loop in pieces, for tests. bot_race_begin loads the function map
// of bot->tracklist and places the car; false (end = bot_quit) when the map
// cannot be loaded.
bool bot_race_begin(bot_state* bot, uint32_t first_tick);
enum race_pass_result {
  race_continues,
  race_ended_by_message,  // packet holds the message that ended it
  race_timed_out,
  race_failed,  // end says why
};
race_pass_result bot_race_pass(bot_state* bot);
void bot_race_end(bot_state* bot);

#endif
