// The bot's socket and its connection to the server.
#include <SDL.h>

#include <cstdio>

#include "bot/bot.h"

void rallox_connect(bot_state* bot, const char* host, uint16_t port) {
  player_state* p = &bot->player;
  if (!open_datagram_socket(&bot->udpsock, 0)) {
    std::fprintf(p->err, "SDLNet_UDP_Open: %s\n", SDL_GetError());
    bot_fail(bot, bot_exit_no_socket);
    return;
  }
  // A server the bot cannot address is said at once, rather than waited for
  // in silence until the wait runs out.
  p->server_known = SDLNet_ResolveHost(&p->packet->address, host, port) == 0;
  if (!p->server_known) {
    std::fprintf(p->err, "could not resolve host : %s\n", host);
    bot_fail(bot, bot_exit_unknown_host);
    return;
  }
  if (port == 0) {
    std::fprintf(p->err, "bad port : 0 (the server's UDP port is 1 to 65535)\n");
    bot_fail(bot, bot_exit_no_port);
    return;
  }
  player_connect(p, bot->config.pseudo, static_cast<uint16_t>(bot->config.color));
}

void rallox_disconnect(bot_state* bot) {
  player_close(&bot->player);
  close_datagram_socket(&bot->udpsock);
}
