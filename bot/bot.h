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
};

// Set by the SIGINT/SIGTERM handler; main tests it between steps.
extern volatile std::sig_atomic_t bot_stop_requested;

// Fresh state: the player's defaults, the datagram seam on udpsock, the driver
// as the player's key source, the C library's rand.
void bot_state_init(bot_state* bot);
// The player is over, has failed, or a stop was requested.
bool bot_stopping(const bot_state* bot);

// Start-up: signals, catalogue, name and colour, SDL, SDL_net, packet. A
// failure writes its line and leaves the bot stopping (player_quit).
void rallox_init(bot_state* bot);
// Opens the socket, resolves the server and sends "connect": the player
// then waits for a race. A failure to open leaves the bot stopping.
void rallox_connect(bot_state* bot, const char* host, uint16_t port);
// Releases the race under way, if any, and closes the socket.
void rallox_disconnect(bot_state* bot);
// The end of the program: the orderly exit prints "quit" and shuts down
// SDL_net and SDL (status 0); a track missing from the checkpoint table
// gives status 1 and a failed send status 2, without "quit".
int rallox_exit(bot_state* bot);

// The bot's key source: the driver's keys, or random ones one pass in
// `aleas`. A track in no row of the checkpoint table has none.
// At a race's start: a track with no checkpoint row gets one seeded from
// its function map.
void bot_prepare(void* bot_state_pointer, const track* raced, SDL_Surface* fun);
bool bot_keys(void* bot_state_pointer, const track* raced, const car* c, SDL_Surface* fun,
              int* keys);

#endif
