// The bot's state, its start-up and its exit.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "bot/bot.h"
#include "core/process.h"
#include "core/trackcheck.h"
#include "driver/checkpoint_rows.h"

volatile std::sig_atomic_t bot_stop_requested = 0;

namespace {}  // namespace

void bot_state_init(bot_state* bot) {
  player_init(&bot->player);
  bot->config = bot_config{};
  bot->aleas = 0;
  bot->driver = driver_state{};
  bot->random = c_library_random();
  datagram_socket_init(&bot->udpsock, chosen_datagram_seam(), false);
  bot->failure = bot_exit_orderly;
  bot->player.io = datagram_socket_io(&bot->udpsock);
  bot->player.keys = key_source{bot_keys, bot, bot_prepare};
}

bool bot_stopping(const bot_state* bot) {
  // The player can be over without a failure, so both end and stage are tested.
  return bot->player.end != player_running || bot->player.stage == player_over ||
         bot_stop_requested;
}

int rallox_exit(bot_state* bot) {
  // The driver's and the sender's failures end the program at once, as a
  // plain exit with their own status.
  if (bot->player.end == player_keys_failed) return bot_exit_usage;
  if (bot->player.end == player_send_failed) return bot_exit_send_failed;
  std::fprintf(bot->player.out, "quit\n");
  std::fflush(bot->player.out);
  SDLNet_Quit();
  SDL_Quit();
  if (bot->failure != bot_exit_orderly) return bot->failure;
  // The player itself quits only when the announced track cannot be raced
  // here (not in the list, or its function map unreadable).
  if (bot->player.end == player_quit) return bot_exit_bad_track;
  return bot_exit_orderly;
}

void bot_fail(bot_state* bot, bot_exit_status status) {
  bot->player.end = player_quit;
  bot->failure = status;
}

void rallox_init(bot_state* bot) {
  player_state* p = &bot->player;
  stop_on_signals(&bot_stop_requested, true, false);

  if (rallox_get_tracks(&p->tracklist, p->err) == 0) {
    bot_fail(bot, bot_exit_no_track_list);
    return;
  }
  report_track_problems(p->err, track_list_path, check_list_file(track_list_path));
  load_checkpoint_rows(checkpoint_rows_path, p->err);

  std::snprintf(bot->config.pseudo, sizeof bot->config.pseudo, "\"%s\" bot(%d)", bot_name(),
                bot->aleas);
  bot->config.color = bot->random.next(bot->random.context) % 16;

  if (SDL_Init(0) < 0) {
    std::fprintf(p->err, "could not initialize SDL : %s\n", SDL_GetError());
    bot_fail(bot, bot_exit_no_sdl);
    return;
  }
  std::atexit(SDL_Quit);
  if (SDLNet_Init() < 0) {
    std::fprintf(p->err, "could not initialize SDLNet : %s\n", SDL_GetError());
    bot_fail(bot, bot_exit_no_sdl);
    return;
  }
  p->packet = SDLNet_AllocPacket(static_cast<int>(bot_packet_capacity));
  if (p->packet == nullptr) {
    std::fprintf(p->err, "SDLNet_AllocPacket: %s\n", SDL_GetError());
    bot_fail(bot, bot_exit_no_sdl);
  }
}
