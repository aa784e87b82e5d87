#ifndef RALLOX_BOT_BOT_H
#define RALLOX_BOT_BOT_H

// The network bot: joins one server and races every race it announces as a
// player (player/) whose keys come from the checkpoint driver, with random
// moves mixed in when asked.
//
// All program state lives in one bot_state. The player never sleeps: main
// runs its steps and sleeps the pauses they return. Datagrams go through the
// seam, lines to the player's two streams, random moves come from a random
// source, and nothing here ends the program: rallox_exit turns the way the
// bot stopped into the exit status that main returns.

#include <SDL_net.h>

#include <csignal>
#include <cstdint>

#include "core/random.h"
#include "driver/checkpoint_driver.h"
#include "net/socket.h"
#include "player/player.h"

constexpr size_t bot_packet_capacity = packet_capacity;

// The bot's exit statuses, one for each way it can end. The orderly ends (the
// server fell silent after its races, SIGINT, SIGTERM) give 0; the failures
// from 3 on also print "quit", after their line on standard error.
enum bot_exit_status {
  bot_exit_orderly = 0,
  bot_exit_usage = 1,          // wrong argument count; a track without checkpoints
  bot_exit_send_failed = 2,    // a "keys" could not be sent
  bot_exit_no_track_list = 3,  // the track list cannot be loaded
  bot_exit_no_sdl = 4,         // SDL or SDL_net cannot start, or no datagram buffer
  bot_exit_no_socket = 5,      // no UDP socket can be opened
  bot_exit_bad_track = 6,      // the announced track is not in the list, or its map cannot be read
  bot_exit_unknown_host = 7,   // the server's host cannot be resolved
  bot_exit_no_port = 8,        // the port argument gives port 0
};

// The identity sent in "connect".
struct bot_config {
  char pseudo[80];
  int32_t color;
};

struct bot_state {
  // The race protocol's side of the bot: packet, ring position, race, seam
  // (the datagram seam on udpsock by default), streams, stage and end.
  player_state player;
  bot_config config;
  int32_t aleas;  // random moves: 0 never, N one tick in N on average
  driver_state driver;
  random_source random;  // the C library's rand by default
  datagram_socket udpsock;
  // A failure of the bot's own start-up or connection (its line written);
  // bot_exit_orderly while there is none.
  bot_exit_status failure;
};

// Set by the SIGINT/SIGTERM handler; main tests it between steps.
extern volatile std::sig_atomic_t bot_stop_requested;

// Fresh state: the player's defaults, the datagram seam on udpsock, the driver
// as the player's key source, the C library's rand.
void bot_state_init(bot_state* bot);
// The player is over, has failed, or a stop was requested.
bool bot_stopping(const bot_state* bot);

// Stops the bot after a failure whose line has been written.
void bot_fail(bot_state* bot, bot_exit_status status);

// Start-up: signals, catalogue, name and colour, SDL, SDL_net, packet. A
// failure writes its line and leaves the bot stopping (player_quit), with
// its status in failure.
void rallox_init(bot_state* bot);
// Opens the socket, resolves the server and sends "connect": the player
// then waits for a race. No socket, a host that does not resolve or port 0
// leaves the bot stopping, with its line written and its status in failure.
void rallox_connect(bot_state* bot, const char* host, uint16_t port);
// Releases the race under way, if any, and closes the socket.
void rallox_disconnect(bot_state* bot);
// The end of the program: the orderly exit prints "quit" and shuts down
// SDL_net and SDL, with status 0, or after a failure with that failure's
// status (bot_exit_status); a track missing from the checkpoint table gives
// status 1 and a failed send status 2, without "quit".
int rallox_exit(bot_state* bot);

// The bot's key source: the driver's keys, or random ones one pass in
// `aleas`. A track in no row of the checkpoint table has none.
// At a race's start: a track with no checkpoint row gets one seeded from
// its function map.
void bot_prepare(void* bot_state_pointer, const track* raced, SDL_Surface* fun);
bool bot_keys(void* bot_state_pointer, const track* raced, const car* c, SDL_Surface* fun,
              int* keys);

#endif
