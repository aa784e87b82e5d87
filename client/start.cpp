// The start screen: the public servers, then the server, the name and the
// colour, each typed into a line input.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/server_list.h"
#include "core/number.h"
#include "core/sdl.h"

namespace {

const int label_x = 120;
const int field_x = 370;
const int host_y = 560;
const int name_y = 600;
const int colour_y = 640;
const int cars_y = 705;
const int list_y = 150;
const int notice_y = 532;  // under the longest list, over the server field
const int line_h = 22;
const unsigned host_max = 64;  // what the field shows on the screen
const uint32_t input_pause_ms = 10;

void clear(SDL_Surface* screen, int x, int y, int w, int h) {
  SDL_Rect r;
  r.x = static_cast<Sint16>(x);
  r.y = static_cast<Sint16>(y);
  r.w = static_cast<Uint16>(w);
  r.h = static_cast<Uint16>(h);
  SDL_FillRect(screen, &r, SDL_MapRGB(screen->format, 0, 0, 0));
}

// The line input of the start screen: the text edited in place as
// readstring does, but drawn and shown only when it changes, so that a
// screen waiting for a key costs nothing. Returns the key that ended it:
// Return, Escape (also when the window is closed) or, when f5_ends, F5.
int edit_field(SDL_Surface* screen, int y, char* buffer, unsigned max, bool f5_ends) {
  SDL_EnableUNICODE(1);
  const int width = static_cast<int>(max + 1) * 10;
  bool changed = true;
  for (;;) {
    SDL_Event e;
    if (SDL_PollEvent(&e) == 0) {
      if (changed) {
        clear(screen, field_x, y, width, line_h);
        print(screen, field_x, y, buffer);
        print(screen, field_x + 10 * static_cast<int>(std::strlen(buffer)), y, "_");
        SDL_Flip(screen);
        changed = false;
      }
      SDL_Delay(input_pause_ms);
      continue;
    }
    if (e.type == SDL_QUIT) return SDLK_ESCAPE;
    if (e.type == SDL_VIDEOEXPOSE) SDL_Flip(screen);
    if (e.type != SDL_KEYDOWN) continue;
    const SDL_keysym& key = e.key.keysym;
    size_t length = std::strlen(buffer);
    switch (key.sym) {
      case SDLK_ESCAPE:
      case SDLK_RETURN:
        return key.sym;
      case SDLK_KP_ENTER:
        return SDLK_RETURN;
      case SDLK_F5:
        if (f5_ends) return SDLK_F5;
        break;
      case SDLK_BACKSPACE:
        if (length > 0) buffer[--length] = '\0';
        changed = true;
        break;
      default:
        if (key.unicode >= 32 && key.unicode < 127 && length < max) {
          buffer[length] = static_cast<char>(key.unicode);
          buffer[length + 1] = '\0';
          changed = true;
        }
        break;
    }
  }
}

// Reads one field at (field_x, y); false on Escape.
bool read_field(SDL_Surface* screen, int y, char* buffer, unsigned max) {
  const int key = edit_field(screen, y, buffer, max, false);
  // The field without its cursor.
  clear(screen, field_x, y, static_cast<int>(max + 1) * 10, line_h);
  print(screen, field_x, y, buffer);
  SDL_Flip(screen);
  return key == SDLK_RETURN;
}

// The cleared band ends at y 690, where the 30-pixel cars centred on cars_y begin. There is no
// flip here: the message appears when readstring next shows the surface.
void hint(SDL_Surface* screen, const char* text) {
  clear(screen, 0, colour_y + 30, screen->w, 20);
  print(screen, label_x, colour_y + 30, text);
}

void draw_list(SDL_Surface* screen, const char* list_host, const listed_server* servers, int count,
               const char* error) {
  clear(screen, 0, list_y, screen->w, notice_y - list_y);
  char line[160];
  if (list_host == nullptr) {
    print(screen, label_x, list_y, "Set RALLOX_LIST_HOST to see the public servers here.");
    return;
  }
  if (count < 0) {
    std::snprintf(line, sizeof line, "No server list from %.60s: %.60s", list_host, error);
    print(screen, label_x, list_y, line);
    return;
  }
  std::snprintf(line, sizeof line, "Public servers from %.40s:%s  (F5 fetches them again)",
                list_host, count == 0 ? " none at the moment" : "");
  print(screen, label_x, list_y, line);
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%2d  %-32.32s %2d/32  %.24s %u", i + 1, servers[i].name,
                  servers[i].players, servers[i].address, servers[i].port);
    print(screen, label_x, list_y + (i + 1) * line_h + 6, line);
  }
}

// The public list, fetched (again) and drawn; the number of servers, or -1.
int fetch_and_draw(SDL_Surface* screen, const char* list_host, listed_server* servers) {
  char error[128] = "";
  int count = 0;
  if (list_host != nullptr) {
    clear(screen, 0, list_y, screen->w, line_h);
    print(screen, label_x, list_y, "Fetching the server list...");
    SDL_Flip(screen);
    count = fetch_server_list(list_host, servers, max_listed_servers, error, sizeof error);
  }
  draw_list(screen, list_host, servers, count, error);
  clear(screen, 0, host_y, field_x - 1, line_h);
  print(screen, label_x, host_y, count > 0 ? "Server (or its number)" : "Server");
  return count;
}

// "host" or "host:port"; a number picks a server of the list.
bool take_server(const char* text, const listed_server* servers, int count,
                 client_settings* settings) {
  // Empty text would pass the digit test below and, without a list, become an empty host.
  if (*text == '\0') return false;
  bool digits = true;
  for (const char* p = text; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
  // Digits pick an entry only when there is a list; otherwise "7" is taken as a host name.
  if (digits && count > 0) {
    const int pick = decimal_prefix(text);
    if (pick < 1 || pick > count) return false;
    std::snprintf(settings->host, sizeof settings->host, "%s", servers[pick - 1].address);
    settings->port = servers[pick - 1].port;
    return true;
  }
  const char* colon = std::strchr(text, ':');
  // Exactly one colon splits off a port. With more, as in "::1", the whole text is the host and
  // the port in settings stays as it was.
  if (colon != nullptr && std::strchr(colon + 1, ':') == nullptr) {
    // "pi:4000" gives host "pi" and port 4000; "pi:" gives port 0 and is refused.
    const int port = decimal_prefix(colon + 1);
    if (port < 1 || port > 65535 || colon == text) return false;
    std::snprintf(settings->host, sizeof settings->host, "%.*s", static_cast<int>(colon - text),
                  text);
    settings->port = static_cast<uint16_t>(port);
    return true;
  }
  std::snprintf(settings->host, sizeof settings->host, "%s", text);
  return true;
}

}  // namespace

bool start_screen(SDL_Surface* screen, display_kit* kit, client_settings* settings,
                  const char* notice) {
  SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0));
  print(screen, label_x, 40, "rallox");
  print(screen, label_x, 70, "Race the bots and other players on a server.");
  print(screen, label_x, 92,
        "Arrow keys or W A S D drive, F1 hands the car to the computer and back,");
  print(screen, label_x, 114, "M sound, F11 full screen, Escape leaves.");

  const char* list_host = std::getenv("RALLOX_LIST_HOST");
  if (list_host != nullptr && *list_host == '\0') list_host = nullptr;
  listed_server servers[max_listed_servers];
  int count = fetch_and_draw(screen, list_host, servers);
  if (notice != nullptr && notice[0] != '\0') print(screen, label_x, notice_y, notice);

  print(screen, label_x, name_y, "Your name");
  print(screen, label_x, colour_y, "Colour (0 to 15)");
  for (int i = 0; i < sprite_colours; ++i) {
    const int x = label_x + 20 + i * 50;
    draw_car(screen, &kit->sprites, x, cars_y, 0, i, false, false);
    char number[4];
    std::snprintf(number, sizeof number, "%d", i);
    print(screen, x - 5 * static_cast<int>(std::strlen(number)), cars_y + 20, number);
  }

  char host[host_max + 1];
  // After a problem the server typed before, to be mended; otherwise the
  // first of the list.
  const bool mend = notice != nullptr && notice[0] != '\0';
  if (count > 0 && !mend) {
    std::snprintf(host, sizeof host, "1");
  } else if (settings->port != default_server_port) {
    std::snprintf(host, sizeof host, "%.50s:%u", settings->host,
                  static_cast<unsigned>(settings->port));
  } else {
    std::snprintf(host, sizeof host, "%.64s", settings->host);
  }
  char name[pseudo_size];
  std::snprintf(name, sizeof name, "%s", settings->name);
  char colour[3];
  std::snprintf(colour, sizeof colour, "%d", settings->colour);
  // What Return keeps, shown before each field is reached.
  print(screen, field_x, name_y, name);
  print(screen, field_x, colour_y, colour);
  bool ok = false;
  bool host_taken = false;
  for (;;) {
    const int key = edit_field(screen, host_y, host, host_max, true);
    if (key == SDLK_F5) {
      count = fetch_and_draw(screen, list_host, servers);
      continue;
    }
    clear(screen, field_x, host_y, static_cast<int>(host_max + 1) * 10, line_h);
    print(screen, field_x, host_y, host);
    if (key != SDLK_RETURN) break;
    host_taken = take_server(host, servers, count, settings);
    if (host_taken) break;
    hint(screen, "That is neither a host name nor a number of the list.");
  }
  if (host_taken && read_field(screen, name_y, name, pseudo_max_length)) {
    if (name[0] != '\0') std::snprintf(settings->name, sizeof settings->name, "%s", name);
    for (;;) {
      if (!read_field(screen, colour_y, colour, 2)) break;
      const int value = decimal_prefix(colour);
      if (colour[0] >= '0' && colour[0] <= '9' && value >= 0 && value < sprite_colours) {
        settings->colour = value;
        ok = true;
        break;
      }
      hint(screen, "A colour is a number from 0 to 15.");
    }
  }
  return ok;
}
