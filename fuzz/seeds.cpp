// Writes the seed corpora of the fuzz targets: valid messages and short
// conversations built with the protocol's own builders. Run once after a
// change of the input formats; its output is kept in fuzz/corpus/.
//   fuzz_seeds <corpus folder>
#include <SDL.h>
#include <SDL_image.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/car.h"
#include "fuzz/fuzz.h"
#include "protocol/protocol.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string root;

void write_seed(const std::string& target, const std::string& name, const bytes& b) {
  mkdir((root + "/" + target).c_str(), 0755);
  const std::string path = root + "/" + target + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

bytes of(const uint8_t* data, size_t n) { return bytes(data, data + n); }

uint8_t buf[packet_capacity];

bytes connect_msg(const char* name, uint16_t color) {
  return of(buf, build_connect(buf, sizeof buf, name, color));
}
bytes keys_msg(uint32_t tick, int32_t x, int32_t y, const std::string& keys) {
  return of(buf, build_keys(buf, sizeof buf, tick, x, y, keys.data(), keys.size()));
}
bytes track_msg(uint8_t start, const char* name, uint32_t tick, uint32_t speed) {
  return of(buf, build_track(buf, sizeof buf, start, name, tick, speed));
}
bytes positions_msg(uint32_t server_tick, uint32_t player_tick, int entries) {
  writer w = begin_positions(buf, sizeof buf, server_tick);
  car c{};
  c.x = 120.5f;
  c.y = 90.25f;
  c.angle = 1.5f;
  for (int i = 0; i < entries; ++i) append_positions_car(&w, &c);
  return of(buf, end_positions(&w, player_tick));
}
bytes collision_msg(uint32_t tick, float x, float y, float speed, float angle) {
  car c{};
  c.x = x;
  c.y = y;
  c.speed = speed;
  c.angle = angle;
  return of(buf, build_collision(buf, sizeof buf, tick, &c));
}
bytes finish_msg(int entries) {
  writer w = begin_finish(buf, sizeof buf);
  for (int i = 0; i < entries; ++i)
    append_finish_entry(&w, "\"Checkpoint\" bot(0)", 96 - i, static_cast<uint16_t>(i));
  return of(buf, end_finish(&w, static_cast<uint16_t>(entries)));
}

// One record of a conversation (fuzz.h).
void add(bytes* input, uint8_t control, const bytes& datagram) {
  input->push_back(control);
  input->push_back(static_cast<uint8_t>(datagram.size() >> 8));
  input->push_back(static_cast<uint8_t>(datagram.size()));
  input->insert(input->end(), datagram.begin(), datagram.end());
}

void protocol_seeds() {
  const std::string long_name(pseudo_max_length, 'n');
  const std::vector<std::pair<std::string, bytes>> seeds = {
      {"connect", connect_msg("\"Checkpoint\" bot(0)", 7)},
      {"connect_long_name", connect_msg(long_name.c_str(), 15)},
      {"disconnect", of(buf, build_disconnect(buf, sizeof buf))},
      {"disconnected", of(buf, build_disconnected(buf, sizeof buf))},
      {"keys", keys_msg(1000, 540, 50, "IIIJJA")},
      {"keys_empty", keys_msg(7, -3, 2, "")},
      {"track_start", track_msg(1, "first", 20000, 1)},
      {"track_join", track_msg(0, "simple", 4294967295u, 10)},
      {"positions_alone", positions_msg(30, 28, 0)},
      {"positions_three", positions_msg(30, 28, 3)},
      {"positions_full", positions_msg(30, 28, 31)},
      {"collision", collision_msg(40, 540.5f, 50.25f, -0.5f, 6.25f)},
      {"collision_edges", collision_msg(40, -100.0f, 32667.0f, 0.0f, 1.25f)},
      {"finish_none", finish_msg(0)},
      {"finish_ten", finish_msg(10)},
  };
  for (const auto& s : seeds) write_seed("protocol", s.first, s.second);
}

void server_seeds(SDL_Surface* map) {
  // An honest player in slot 0: keys from its clock with the position the
  // server's replay gives, one tick at a time.
  {
    bytes input{0x08};  // far from the wrap, network_speed 1, nb_laps 1
    car c{};
    c.x = 150;
    c.y = 100;
    c.w = c.h = 30;
    c.angle = start_angle_radians(0);
    uint32_t tick = 1000;
    for (int t = 0; t < 40; ++t) {
      move_car(&c, KEY_ACCEL, map);
      add(&input, 0x80, keys_msg(tick, truncate_coordinate(c.x), truncate_coordinate(c.y), "I"));
      ++tick;
    }
    write_seed("server", "honest_player", input);
  }
  // Table full: strangers connect, one player leaves, a stranger takes its
  // slot, a second connect from it is refused.
  {
    bytes input{0x00};
    add(&input, 32, connect_msg("stranger", 3));
    add(&input, 3, of(buf, build_disconnect(buf, sizeof buf)));
    add(&input, 0x80 | 33, connect_msg("second", 4));
    add(&input, 0x80 | 33, connect_msg("second", 4));
    add(&input, 0x80 | 34, keys_msg(1001, 150, 100, "IIII"));
    write_seed("server", "full_table", input);
  }
  // Hostile datagrams: junk, truncated keys, a huge pass-over, keys with
  // bytes outside 'A'..'P', a name without its zero.
  {
    bytes input{0x0a};  // network_speed 2, nb_laps 1
    add(&input, 1, bytes{'x', 'y', 0, 1, 2});
    const bytes k = keys_msg(1000, 150, 100, "IIIIIIII");
    add(&input, 2, bytes(k.begin(), k.begin() + 9));
    add(&input, 0x80 | 3, keys_msg(0x7fffffffu, 150, 100, "II"));
    add(&input, 4, keys_msg(1000, 150, 100, std::string("\x01\x7f\xff@QZ", 6)));
    add(&input, 0x80 | 5, bytes{'k', 'e', 'y', 's'});
    add(&input, 0x80 | 6, bytes{});
    write_seed("server", "hostile", input);
  }
  // Collisions on: three players stacked on the start drive off together and
  // are pushed apart.
  {
    bytes input{0x28};  // nb_laps 1, col
    for (uint32_t tick = 1000; tick < 1030; ++tick)
      for (uint8_t slot = 0; slot < 3; ++slot)
        add(&input, slot == 2 ? 0x80 | slot : slot, keys_msg(tick, 150, 100, "I"));
    write_seed("server", "collisions", input);
  }
  // Across the wrap of the 32-bit tick: silent players time out.
  {
    bytes input{0x49};  // nb_laps 1, players silent for 480 ticks
    add(&input, 0x80 | 7, keys_msg(static_cast<uint32_t>(INT32_MAX - 40), 150, 100, "I"));
    for (int i = 0; i < 3; ++i) add(&input, 0xc0 | 8, keys_msg(0x80000000u, 150, 100, "II"));
    write_seed("server", "wrap", input);
  }
}

void bot_seeds() {
  const bytes finish = finish_msg(3);
  // A race joined under way: confirmations, a correction, the finish.
  {
    bytes input;
    add(&input, 0, track_msg(0, "first", 1000, 1));
    for (uint32_t t = 1; t <= 8; ++t) add(&input, 2, positions_msg(1000 + t, 1000 + t, 2));
    add(&input, 2, collision_msg(1010, 140.0f, 100.0f, 1.0f, 0.5f));
    add(&input, 2, positions_msg(1012, 1011, 2));
    add(&input, 2, finish);
    add(&input, 0, track_msg(1, "simple", 1300, 10));
    add(&input, 20, positions_msg(1310, 1305, 0));
    write_seed("bot", "race", input);
  }
  // A race start, the same "track" again, strangers, then "disconnected".
  {
    bytes input;
    const bytes t = track_msg(1, "first", 500, 1);
    add(&input, 0, t);
    add(&input, 2, positions_msg(501, 501, 0));
    add(&input, 2, t);
    add(&input, 3, track_msg(1, "simple", 1, 1));
    add(&input, 2, positions_msg(502, 502, 0));
    add(&input, 2, of(buf, build_disconnected(buf, sizeof buf)));
    write_seed("bot", "duplicate_track", input);
  }
  // Odd messages: an unknown track, a short "positions", network_speed 0.
  {
    bytes input;
    add(&input, 0, track_msg(0, "first", 0xfffffff0u, 0));
    const bytes p = positions_msg(0xfffffff5u, 0xfffffff8u, 1);
    add(&input, 2, bytes(p.begin(), p.begin() + 15));
    add(&input, 2, p);
    add(&input, 2, track_msg(0, "nowhere", 5, 1));
    write_seed("bot", "odd", input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
    return 2;
  }
  root = argv[1];
  mkdir(root.c_str(), 0755);
  SDL_Init(0);
  SDL_Surface* map = IMG_Load(open_ground_map_path());
  FUZZ_CHECK(map != nullptr);
  protocol_seeds();
  server_seeds(map);
  bot_seeds();
  SDL_FreeSurface(map);
  return 0;
}
