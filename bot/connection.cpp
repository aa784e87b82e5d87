// The bot's socket and its connection to the server.
#include <SDL.h>

#include <cstdio>

#include "bot/bot.h"

void rallox_connect(bot_state* bot, const char* host, uint16_t port) {
  player_state* p = &bot->player;
  if (!open_datagram_socket(&bot->udpsock, 0)) {
    std::fprintf(p->err, "SDLNet_UDP_Open: %s\n", SDL_GetError());
    p->end = player_quit;
    return;
  }
  // An unresolved host is not reported: the bot hears nothing and leaves
  // through the wait's limit. Nothing is sent to the placeholder address
  // SDL_net leaves behind (it is the broadcast address).
  p->server_known = SDLNet_ResolveHost(&p->packet->address, host, port) == 0;
  player_connect(p, bot->config.pseudo, static_cast<uint16_t>(bot->config.color));
}

void rallox_disconnect(bot_state* bot) {
  player_close(&bot->player);
  close_datagram_socket(&bot->udpsock);
}
