/*
 * Slices fuzz input into datagram views that point into the caller's bytes, and links two tracks
 * that share one map file. The cursor only moves forward, so a read loop ends. Linking the tracks
 * draws the map on first use; later calls in the process reuse its path.
 */
#include <SDL.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz/fuzz.h"
#include "protocol/protocol.h"

record_cursor make_record_cursor(const uint8_t* data, size_t size) {
  return record_cursor{data, size, 0};
}

bool next_record(record_cursor* c, datagram_record* out) {
  // pos never passes size, so this cannot wrap; one or two trailing bytes are dropped.
  if (c->size - c->pos < 3) return false;
  out->control = c->data[c->pos];
  size_t length = static_cast<size_t>(c->data[c->pos + 1]) << 8 | c->data[c->pos + 2];
  c->pos += 3;
  const size_t left = c->size - c->pos;
  if (length > left) length = left;
  // Bytes beyond this cut are not skipped: pos advances by the cut length, so they are parsed as
  // the next record.
  if (length > packet_capacity) length = packet_capacity;
  out->data = c->data + c->pos;
  out->size = length;
  c->pos += length;
  return true;
}

const char* open_ground_map_path() {
  // A non-empty path also marks the map as written; the process id keeps parallel runs apart.
  static std::string path;
  if (!path.empty()) return path.c_str();
  const char* tmp = std::getenv("TMPDIR");
  path = std::string(tmp && *tmp ? tmp : "/tmp") + "/rallox-fuzz-map-" +
         std::to_string(static_cast<long>(getpid())) + ".bmp";
  const int size = 200;
  SDL_Surface* map = SDL_CreateRGBSurface(SDL_SWSURFACE, size, size, 32, 0xff, 0xff00, 0xff0000, 0);
  FUZZ_CHECK(map != nullptr);
  SDL_FillRect(map, nullptr, SDL_MapRGB(map->format, 0, 0, 0));  // wall
  SDL_Rect ground{10, 10, size - 20, size - 20};
  SDL_FillRect(map, &ground, SDL_MapRGB(map->format, 0, 255, 0));
  // One stripe of sector 1 and the finish line across the ground, so that a
  // replay can complete laps.
  SDL_Rect stripe{100, 10, 8, size - 20};
  SDL_FillRect(map, &stripe, SDL_MapRGB(map->format, 8, 255, 0));
  FUZZ_CHECK(SDL_SaveBMP(map, path.c_str()) == 0);
  SDL_FreeSurface(map);
  // Registered after path was constructed, so it runs before path is destroyed.
  std::atexit([] { unlink(path.c_str()); });
  return path.c_str();
}

void link_open_ground_pair(track (&tracks)[2], char* first, char* second, int second_start_dy) {
  const char* map = open_ground_map_path();
  static char empty[1] = "";
  char* names[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    track& t = tracks[i];
    t = track{};
    t.name = names[i];
    t.image_path = empty;
    t.function_path = const_cast<char*>(map);
    t.start_x = 150;
    t.start_y = 100 + second_start_dy * i;
    t.next = &tracks[1 - i];
    t.prev = &tracks[1 - i];
  }
}
