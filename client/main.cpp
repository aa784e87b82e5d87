// The display client: client [host [port [name]]], run from data/.
#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "client/client.h"
#include "core/number.h"

namespace {

// Static: the state holds the key log, the sprites and the buffers.
client_state client;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 4) {
    std::fprintf(stderr,
                 "Usage : %s [host [port [name]]]\n"
                 "  host : host or ip of the server (without it, the start screen asks)\n"
                 "  port : port number of the server, 3600 by default\n"
                 "  name : the player's name\n",
                 argv[0] != nullptr ? argv[0] : "client");
    return 1;
  }
  // Comes first, since it resets the whole state; the settings and the output stream filled in
  // below would be lost by a later call.
  client_state_init(&client);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  client.settings.colour = std::rand() % 16;
  const char* user = std::getenv("USER");
  // The third argument wins, then a USER that is not empty, then "player"; a longer name is cut to
  // the buffer.
  std::snprintf(client.settings.name, sizeof client.settings.name, "%s",
                argc > 3 ? argv[3] : (user != nullptr && *user != '\0' ? user : "player"));
  std::snprintf(client.settings.host, sizeof client.settings.host, "%s",
                argc > 1 ? argv[1] : "localhost");
  if (argc > 2) client.settings.port = static_cast<uint16_t>(decimal_prefix(argv[2]));
  // The player's event lines ("server asked for track") only on a terminal.
  client.player.out = isatty(STDERR_FILENO) ? stderr : std::fopen("/dev/null", "w");
  // If /dev/null cannot be opened, the lines go to standard error after all, so out is not null
  // from here on.
  if (client.player.out == nullptr) client.player.out = stderr;

  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    std::fprintf(stderr, "could not initialize SDL : %s\n", SDL_GetError());
    return 1;
  }
  // Registered once SDL is up, so each return below shuts SDL down without calling SDL_Quit
  // itself.
  std::atexit(SDL_Quit);
  SDL_WM_SetCaption("rallox", "rallox");
  client.screen = SDL_SetVideoMode(screen_width, screen_height, 32, SDL_SWSURFACE);
  if (client.screen == nullptr) {
    std::fprintf(stderr, "SDL_SetVideoMode: %s\n", SDL_GetError());
    return 1;
  }
  install_event_filter();
  if (!client_load(&client)) return 1;
  // Asked only when no argument was given, and after client_load, because it is handed the kit.
  // Leaving it is a normal end, hence exit code 0.
  if (argc < 2 && !start_screen(client.screen, &client.kit, &client.settings)) {
    client_close(&client);
    return 0;
  }
  if (!client_connect(&client)) return 1;
  client_run(&client);
  client_close(&client);
  // Follows client_close, which still has the socket to release.
  SDLNet_Quit();
  return 0;
}
