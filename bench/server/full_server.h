#ifndef RALLOX_BENCH_SERVER_FULL_SERVER_H
#define RALLOX_BENCH_SERVER_FULL_SERVER_H

// A full table for the server benchmarks: a race server on a plain strip of
// road with all 32 players placed and racing, each of which sends one "keys"
// message a tick ("A", no key: every car stays at rest on the start, always
// in sync) and receives "positions" every tick (network_speed 1).

#include <SDL.h>
#include <SDL_net.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/server.h"

namespace bench_full {

constexpr int map_width = 560;
constexpr int map_height = 100;
constexpr int start_x = 540;
constexpr int start_y = 50;

// A plain strip of full grip with walls above and below.
inline SDL_Surface* make_map() {
  SDL_Surface* map = SDL_CreateRGBSurface(SDL_SWSURFACE, map_width, map_height, 32, 0xff, 0xff00,
                                          0xff0000, 0xff000000);
  const Uint32 road = SDL_MapRGB(map->format, 0, 255, 0);
  const Uint32 wall = SDL_MapRGB(map->format, 0, 0, 0);
  for (int y = 0; y < map_height; ++y) {
    Uint32* row = reinterpret_cast<Uint32*>(static_cast<uint8_t*>(map->pixels) + y * map->pitch);
    for (int x = 0; x < map_width; ++x) row[x] = (y >= 20 && y < 80) ? road : wall;
  }
  return map;
}

// The keys message of a player at rest on the start, for its clock `tick`.
inline size_t keys_at_rest(uint8_t* buffer, size_t capacity, uint32_t tick) {
  return build_keys(buffer, capacity, tick, start_x, start_y, "A", 1);
}

struct full_server {
  server_state s;
  track strip{};
  UDPpacket* packet = nullptr;
  uint8_t keys[max_clients][32];
  size_t keys_size = 0;
  int next = 0;  // the next player the in-memory seam hands a datagram of
  long sent = 0;

  full_server() {
    init_server_state(&s);
    s.packet = packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
    strip.name = const_cast<char*>("strip");
    strip.start_x = start_x;
    strip.start_y = start_y;
    strip.next = strip.prev = &strip;
    s.tracklist = &strip;
    s.fun = make_map();
    s.nb_laps = -1;  // the race never ends
    s.network_speed = 1;
    s.log = std::fopen("/dev/null", "w");
    for (int i = 0; i < max_clients; ++i) {
      IPaddress a;
      SDLNet_Write32(0x7f000001, &a.host);
      SDLNet_Write16(static_cast<Uint16>(40000 + i), &a.port);
      place_join(&s, i, a, "player", 6, static_cast<uint16_t>(i % 16));
    }
    keys_size = keys_at_rest(keys[0], sizeof keys[0], 0);
    for (auto& k : keys) std::memcpy(k, keys[0], keys_size);
  }
  ~full_server() {
    SDL_FreeSurface(s.fun);
    SDLNet_FreePacket(packet);
    std::fclose(s.log);
  }
  full_server(const full_server&) = delete;
  full_server& operator=(const full_server&) = delete;

  // The keys datagram of player i for its current clock.
  const uint8_t* keys_for(int i) {
    uint8_t* k = keys[i];
    const uint32_t t = static_cast<uint32_t>(s.clients[i].tick);
    k[5] = static_cast<uint8_t>(t >> 24);
    k[6] = static_cast<uint8_t>(t >> 16);
    k[7] = static_cast<uint8_t>(t >> 8);
    k[8] = static_cast<uint8_t>(t);
    return k;
  }

  // The players in memory: each receive hands out the next player's keys
  // until all 32 had theirs (set `next` to 0 before each tick); what the
  // server sends is counted and dropped.
  static int memory_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                            IPaddress* sender) {
    full_server* b = static_cast<full_server*>(context);
    if (b->next >= max_clients || capacity < b->keys_size) return 0;
    const int i = b->next++;
    std::memcpy(buffer, b->keys_for(i), b->keys_size);
    *length = b->keys_size;
    *sender = b->s.clients[i].address;
    return 1;
  }
  static bool memory_send(void* context, const uint8_t*, size_t length, const IPaddress&) {
    static_cast<full_server*>(context)->sent += static_cast<long>(length);
    return true;
  }
  void use_memory_players() { s.io = datagram_io{memory_receive, memory_send, nullptr, this}; }
};

}  // namespace bench_full

#endif
