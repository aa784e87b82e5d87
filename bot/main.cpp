// The network bot: bot host port random.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bot/bot.h"
#include "core/clock.h"
#include "core/number.h"

namespace {

// Static: the state holds the key log and the receive buffer.
bot_state bot;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "Usage : %s host port random\n"
                 "  host   : host or ip of the server to connect to\n"
                 "  port   : port number of the server to connect to\n"
                 "  random : frequency of random moves (0 = no random moves, 1 = only random, "
                 "1000 = 1/1000 random moves)\n",
                 argc > 0 && argv[0] != nullptr ? argv[0] : "bot");
    return 1;
  }
  bot_state_init(&bot);
  bot.aleas = decimal_prefix(argv[3]);
  // The bot draws from the C library's rand, seeded from the clock.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  rallox_init(&bot);
  if (!bot_stopping(&bot)) {
    rallox_connect(&bot, argv[1], static_cast<uint16_t>(decimal_prefix(argv[2])));
    // The player's steps, each followed by the pause it asks for, until the
    // wait between races runs out or the bot must stop.
    while (!bot_stopping(&bot)) {
      const uint32_t pause = player_step(&bot.player);
      if (bot_stopping(&bot)) break;
      sleep_unless_stopped(pause, &bot_stop_requested);
    }
    rallox_disconnect(&bot);
  }
  return rallox_exit(&bot);
}
