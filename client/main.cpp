// The display client: client [host [port [name]]], run from data/.
#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "client/client.h"
#include "client/ghost.h"
#include "client/practice.h"
#include "client/watch.h"
#include "core/command_line.h"
#include "core/number.h"

namespace {

// Static: the state holds the key log, the sprites and the buffers.
client_state client;

const program_usage client_usage = {
    "client",
    "Usage : %s [--full-screen] [--ghost file] [host [port [name]]]\n"
    "        %s [--full-screen] --watch record.rec\n"
    "        %s [--full-screen] [--ghost file] --practice [track]\n"
    "        %s --help | --version\n"
    "  host : host or ip of the server (without it, the start screen asks)\n"
    "  port : port number of the server, 3600 by default\n"
    "  name : the player's name\n"
    "  --full-screen : start in full screen (F11 switches)\n"
    "  --watch : plays a race record of a server (RALLOX_RECORDS)\n"
    "  --practice : races alone against the ghost of the track (the ghost's, or\n"
    "               the first of the list, without one), with no server\n"
    "  --ghost : the ghost to race against, a ghost file or the best lap of a\n"
    "            race record (otherwise the one saved for the track in\n"
    "            RALLOX_GHOSTS, ~/.rallox/ghosts by default)\n"};

// A file named relative to where the program was started: the package's
// script enters the data directory first and says where it came from in
// RALLOX_START_DIR.
std::string started_from(const char* path) {
  const char* dir = std::getenv("RALLOX_START_DIR");
  if (path == nullptr || path[0] == '/' || dir == nullptr || *dir == '\0') return path ? path : "";
  return std::string(dir) + "/" + path;
}

}  // namespace

int main(int argc, char** argv) {
  // --full-screen anywhere; the rest are the places. No host begins with a
  // dash: any other option is a mistake.
  bool full_screen = false;
  const char* watched = nullptr;
  const char* ghost_file = nullptr;
  bool practice = false;
  int places = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full-screen") == 0) {
      full_screen = true;
    } else if (std::strcmp(argv[i], "--watch") == 0 && i + 1 < argc && watched == nullptr) {
      watched = argv[++i];
    } else if (std::strcmp(argv[i], "--ghost") == 0 && i + 1 < argc && ghost_file == nullptr) {
      ghost_file = argv[++i];
    } else if (std::strcmp(argv[i], "--practice") == 0) {
      practice = true;
    } else if (looks_like_option(argv[i])) {
      const int answered = answer_option(client_usage, argv[0], argv[i]);
      return answered >= 0 ? answered : unknown_option(client_usage, argv[0], argv[i]);
    } else {
      argv[places++] = argv[i];
    }
  }
  argc = places;
  if (argc > 4) return usage_error(client_usage, argv[0], "too many arguments");
  if (watched != nullptr && argc > 1)
    return usage_error(client_usage, argv[0], "--watch takes no host, port or name");
  if (watched != nullptr && (practice || ghost_file != nullptr))
    return usage_error(client_usage, argv[0], "--watch takes no --practice or --ghost");
  if (practice && argc > 2)
    return usage_error(client_usage, argv[0], "--practice takes one track at most");
  client_state_init(&client);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  client.settings.colour = std::rand() % 16;
  const char* user = std::getenv("USER");
  std::snprintf(client.settings.name, sizeof client.settings.name, "%s",
                argc > 3 ? argv[3] : (user != nullptr && *user != '\0' ? user : "player"));
  std::snprintf(client.settings.host, sizeof client.settings.host, "%s",
                argc > 1 ? argv[1] : "localhost");
  if (argc > 2) client.settings.port = static_cast<uint16_t>(decimal_prefix(argv[2]));
  // The player's event lines ("server asked for track") only on a terminal.
  client.player.out = isatty(STDERR_FILENO) ? stderr : std::fopen("/dev/null", "w");
  if (client.player.out == nullptr) client.player.out = stderr;

  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    std::fprintf(stderr, "could not initialize SDL : %s\n", SDL_GetError());
    return 1;
  }
  std::atexit(SDL_Quit);
  SDL_WM_SetCaption("rallox", "rallox");
  client.screen = SDL_SetVideoMode(screen_width, screen_height, 32,
                                   SDL_SWSURFACE | (full_screen ? SDL_FULLSCREEN : 0));
  client.full_screen = full_screen;
  if (client.screen == nullptr) {
    std::fprintf(stderr, "SDL_SetVideoMode: %s\n", SDL_GetError());
    return 1;
  }
  if (!client_load(&client)) return 1;
  std::snprintf(client.ghost_dir, sizeof client.ghost_dir, "%s", ghost_folder().c_str());
  if (practice) client_open_sound(&client);
  if (watched != nullptr || practice) {
    const int status = watched != nullptr
                           ? watch_record(&client, started_from(watched).c_str())
                           : practice_run(&client, argc > 1 ? argv[1] : nullptr,
                                          ghost_file ? started_from(ghost_file).c_str() : nullptr);
    client_close(&client);
    SDLNet_Quit();
    return status;
  }
  client_open_sound(&client);
  if (ghost_file != nullptr) {
    client.ghost = new ghost_lap;
    std::string error;
    if (!load_any_ghost(started_from(ghost_file), client.ring, client.ghost, &error)) {
      std::fprintf(stderr, "cannot race against the ghost : %s\n", error.c_str());
      client_close(&client);
      return 1;
    }
    client.ghost_given = true;
  }
  // The start screen comes first without a host, again after a host that
  // does not resolve (naming it), and when Escape leaves the silent screen.
  bool ask = argc < 2;
  char notice[200] = "";
  for (;;) {
    if (ask && !start_screen(client.screen, &client.kit, &client.settings, notice)) break;
    notice[0] = '\0';
    if (!client_connect(&client)) return 1;
    if (!client.player.server_known) {
      std::fprintf(stderr, "unknown host : %s\n", client.settings.host);
      std::snprintf(notice, sizeof notice, "Unknown host: %.60s. Type the server again.",
                    client.settings.host);
      ask = true;
      continue;
    }
    client_run(&client);
    if (!client.back_to_start) break;
    client.back_to_start = false;
    ask = true;
  }
  client_close(&client);
  SDLNet_Quit();
  return 0;
}
