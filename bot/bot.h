#ifndef RALLOX_BOT_BOT_H
#define RALLOX_BOT_BOT_H

// The network bot: joins one server, drives every race it announces with
// the checkpoint driver, predicts its own car and follows the server's
// confirmations and corrections.
//
// All program state lives in one bot_state; sockets and sleeps sit behind
// bot_io so that tests can run the wait loop and the race loop in memory.

#include <SDL_net.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "core/car.h"
#include "core/tracklist.h"
#include "driver/checkpoint_driver.h"

struct SDL_Surface;

constexpr size_t bot_packet_capacity = 1024;
// More than the race ever holds: it ends once 500 ticks are unconfirmed.
constexpr size_t key_log_capacity = 10000;
constexpr size_t key_log_timeout = 500;
constexpr int wait_loop_passes = 500;

// The thin seam between the bot and the world.
struct bot_io {
  void* context;
  // One waiting datagram into buffer: 1 with *length and *sender set, 0 when
  // none is waiting, -1 when the receive fails.
  int (*receive)(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                 IPaddress* sender);
  // Returns false when the datagram could not be sent.
  bool (*send)(void* context, const uint8_t* data, size_t length, const IPaddress* to);
  // Sleeps about ms milliseconds; may return early once a stop is requested.
  void (*sleep)(void* context, uint32_t ms);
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
  bot_io io;
  // Receive scratch: a datagram from another sender must leave packet as it was.
  uint8_t inbox[bot_packet_capacity];
  // An orderly exit is due (a failure that ends through rallox_exit).
  bool quit;
};

// Set by the SIGINT/SIGTERM handler; every loop tests it.
extern volatile std::sig_atomic_t bot_stop_requested;

// Fresh state with network_speed 1 and the real socket seam.
void bot_state_init(bot_state* bot);
bool bot_stopping(const bot_state* bot);

// Start-up: signals, catalogue, name and colour, SDL, SDL_net, packet. A
// failure writes its line and ends through rallox_exit.
void rallox_init(bot_state* bot);
// Opens the socket, sends "connect" and runs the wait loop; races run from
// inside it. Returns when the loop ends or the bot must stop.
void rallox_connect(bot_state* bot, const char* host, uint16_t port);
// Prints "quit", shuts down SDL_net and SDL, exit status 0.
[[noreturn]] void rallox_exit(bot_state* bot);

// The wait loop between races (socket already open, "connect" sent).
void bot_wait_loop(bot_state* bot);
// Acts on the "track" message in packet: ring walk, then the race, then the
// pause after "finish". Unknown track: message and bot->quit.
void handle_track(bot_state* bot);

// One race from an accepted "track" until it ends.
void rallox_launch(bot_state* bot, uint32_t first_tick, uint8_t start);

// The race loop in pieces, for tests. bot_race_begin loads the function map
// of bot->tracklist and places the car; false (bot->quit set) when the map
// cannot be loaded.
bool bot_race_begin(bot_state* bot, uint32_t first_tick);
enum race_pass_result {
  race_continues,
  race_ended_by_message,  // packet holds the message that ended it
  race_timed_out,
};
race_pass_result bot_race_pass(bot_state* bot);
void bot_race_end(bot_state* bot);

#endif
