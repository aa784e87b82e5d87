// The client on the simulated network with a server and two bots, all
// stepped on one virtual clock: joined under way, its position stays
// hidden; in the next race, seen from its countdown, the position it shows
// as the race ends is the place the server ranks it at, and its laps and
// lap time are those of the ranking. Drawing runs under SDL's dummy video
// driver.
#include <SDL.h>
#include <SDL_net.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bot/bot.h"
#include "client/client.h"
#include "server/server.h"
#include "tests/bot/first_map.h"
#include "tests/client/client_fixture.h"
#include "tests/support/simnet.h"
#include "tests/support/support.h"

namespace {

using test_support::ip_address;

constexpr int bot_count = 2;

client_state c;  // static: large
test_support::sim_network* net = nullptr;
uint32_t nap_ms = 0;
bool driver_asked = false;

uint32_t sim_now(void*) { return static_cast<uint32_t>(net->now_ms()); }
void sim_sleep(void*, uint32_t ms) { nap_ms = ms; }
// The person hands the car to the checkpoint driver at once (F1).
void hand_to_driver(void*, client_controls* out) {
  *out = client_controls{};
  out->toggle_driver = !driver_asked;
  driver_asked = true;
}

std::string text_of(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

// The link: clean, or losing and reordering the datagrams of a race.
struct link_case {
  const char* what;
  test_support::link_faults faults;
  uint32_t seed;
};

class ClientField : public testing::TestWithParam<link_case> {};

TEST_P(ClientField, PositionHiddenWhenJoinedUnderWayAndTheServersRankingWhenSeenWhole) {
  const link_case& link = GetParam();
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  ASSERT_EQ(SDLNet_Init(), 0);
  SDL_Surface* map = make_lap_map(first_start);
  test_support::fixture_dir dir({{"first", map, first_start.x, first_start.y, first_start.angle}});
  SDL_FreeSurface(map);
  copy_game_sprites(dir);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);

  test_support::sim_network network(link.seed);
  net = &network;
  network.set_faults(link.faults, [](const uint8_t* data, size_t length) {
    const message_kind kind = recognise_message(data, length);
    return kind == message_keys || kind == message_positions;
  });
  track* ring = nullptr;
  ASSERT_EQ(rallox_get_tracks(&ring), 1);

  // The server: one lap a race, "positions" every 10 ticks.
  auto server = std::make_unique<server_state>();
  server_state* s = server.get();
  init_server_state(s);
  s->packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
  network.add_server(s, ip_address(3600));
  FILE* server_log = tmpfile();
  s->log = server_log;
  s->errors = tmpfile();
  s->server_name = "field";
  s->nb_laps = 1;
  s->network_speed = 10;
  s->tracklist = ring;

  bot_state bots[bot_count];
  for (int i = 0; i < bot_count; ++i) {
    bot_state* b = &bots[i];
    bot_state_init(b);
    player_state* p = &b->player;
    network.add_player(p, ip_address(static_cast<uint16_t>(5001 + i)));
    p->out = p->err = tmpfile();
    p->packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
    p->packet->address = ip_address(3600);
    p->server_known = true;
    p->tracklist = ring;
    std::snprintf(b->config.pseudo, sizeof b->config.pseudo, "bot %d", i);
    b->config.color = i;
    player_connect(p, b->config.pseudo, static_cast<uint16_t>(i));
  }

  // The client, on the same clock, its car driven by the checkpoint driver.
  client_state_init(&c);
  c.screen = SDL_SetVideoMode(screen_width, screen_height, 32, SDL_SWSURFACE);
  ASSERT_NE(c.screen, nullptr);
  c.network = network.endpoint(ip_address(5100));
  c.clock = client_clock{sim_now, sim_sleep, nullptr};
  c.input = client_input{hand_to_driver, nullptr};
  c.player.out = c.player.err = tmpfile();
  std::snprintf(c.settings.host, sizeof c.settings.host, "127.0.0.1");
  std::snprintf(c.settings.name, sizeof c.settings.name, "anna");
  c.settings.colour = 7;
  ASSERT_TRUE(client_load(&c));
  c.player.server_known = true;
  c.player.packet->address = ip_address(3600);
  client_reconnect(&c);
  uint32_t next_step = sim_now(nullptr);
  client_view view;
  int position_in_first = -1, last_position = 0, field = 0;
  uint32_t last_lap = 0;
  network.add_player_step(
      [&] {
        nap_ms = 0;
        EXPECT_TRUE(client_pass(&c, &next_step));
        client_build_view(&c, &view);
        if (view.mode == view_race && c.races == 1 && view.other_count > 0)
          position_in_first = std::max(position_in_first, view.position);
        if (view.mode == view_race && c.races == 2) {
          last_position = view.position;
          field = view.field_size;
          last_lap = view.last_lap_ms;
        }
        return nap_ms;
      },
      [] { return c.quit; });

  network.run_until([] { return c.finishes >= 2; });
  ASSERT_EQ(c.finishes, 2u) << text_of(server_log);
  const std::string log = text_of(server_log);

  // Race one, joined under way: the others shown, never a position.
  EXPECT_EQ(position_in_first, 0) << log;

  // Race two, from its countdown: three cars, and the place the server gave.
  client_build_view(&c, &view);
  ASSERT_EQ(view.mode, view_ranking);
  ASSERT_EQ(view.ranking_count, 3) << log;
  int own = -1;
  for (int i = 0; i < view.ranking_count; ++i)
    if (view.ranking[i].own) own = i;
  ASSERT_GE(own, 0) << log;
  EXPECT_EQ(field, 3);
  EXPECT_EQ(last_position, own + 1) << log;
  const size_t second = log.rfind("top 1 : ");
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(log.find("top " + std::to_string(own + 1) + " : anna - ", second), std::string::npos)
      << log;
  EXPECT_EQ(view.ranking[own].laps, c.record.laps_seen);
  if (c.record.laps_seen == 1) {
    // One lap: the own time is that lap, some 300 ticks of driving.
    EXPECT_EQ(view.own_time_ms, last_lap);
    EXPECT_GT(last_lap, 200 * tick_ms);
    EXPECT_LT(last_lap, 600 * tick_ms);
  }
  if (link.faults.loss == 0 && link.faults.jitter_ms == 0) {
    EXPECT_EQ(c.collisions, 0u) << log;
  }

  client_close(&c);
  for (bot_state& b : bots) {
    player_close(&b.player);
    SDLNet_FreePacket(b.player.packet);
  }
  if (s->fun) SDL_FreeSurface(s->fun);
  SDLNet_FreePacket(s->packet);
  net = nullptr;
  ASSERT_EQ(chdir("/"), 0);
  SDLNet_Quit();
  SDL_Quit();
}

INSTANTIATE_TEST_SUITE_P(Links, ClientField,
                         testing::Values(link_case{"clean", {}, 7},
                                         link_case{"lossy", {0.1, 0.05, 5, 20}, 11},
                                         link_case{"lossy again", {0.2, 0, 10, 30}, 12}),
                         [](const testing::TestParamInfo<link_case>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (*p != ' ') name += *p;
                           return name;
                         });

}  // namespace
