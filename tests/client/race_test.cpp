// The client races a real server over loopback, its keys scripted through
// the input seam, under SDL's dummy video driver: no correction while it
// drives, the ranking after "finish", the countdown of the next race, that
// race with a bot where the position shown matches the server's ranking,
// and "disconnect" when the person leaves.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "client/client.h"
#include "tests/client/client_fixture.h"
#include "tests/support/support.h"

namespace {

const std::string bin = RALLOX_BIN_DIR;

// The person's keys: full throttle along the strip, with short steers left
// and right and a touch of the brake, by race pass; quit once asked.
struct script {
  client_state* c;
  bool leave;
};

void scripted_poll(void* context, client_controls* out) {
  script* s = static_cast<script*>(context);
  const uint32_t pass = s->c->race_passes % 100;
  int keys = KEY_ACCEL;
  if (pass >= 20 && pass < 26) keys |= KEY_LEFT;
  if (pass >= 40 && pass < 46) keys |= KEY_RIGHT;
  if (pass >= 60 && pass < 63) keys = KEY_BRAKE;
  *out = client_controls{};
  out->keys = keys;
  out->quit = s->leave;
}

client_state client;  // static: large

// The client's network seam, recording the last datagram it sent.
datagram_io real_network;
uint8_t last_sent[packet_capacity];
size_t last_sent_length = 0;
IPaddress last_sent_to{};

bool recording_send(void* context, const uint8_t* data, size_t length, const IPaddress& to) {
  last_sent_length = length < sizeof last_sent ? length : sizeof last_sent;
  std::memcpy(last_sent, data, last_sent_length);
  last_sent_to = to;
  return real_network.send(context, data, length, to);
}

TEST(ClientRace, RacesARealServerToTheRankingAndTheNextRace) {
  test_support::fixture_track strip{"strip"};
  test_support::fixture_dir dir({strip});
  copy_game_sprites(dir);

  test_support::child_process server;
  ASSERT_TRUE(server.start(bin + "/server",
                           {bin + "/server", "client", "1", "1", "private", "nocol"}, dir.path()));
  ASSERT_TRUE(server.wait_for_output("go\n", 5000)) << server.out() << server.err();

  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  client_state_init(&client);
  client.screen = SDL_SetVideoMode(screen_width, screen_height, 32, SDL_SWSURFACE);
  ASSERT_NE(client.screen, nullptr);
  script keys{&client, false};
  client.input = client_input{scripted_poll, &keys};
  real_network = client.network;
  client.network.send = recording_send;
  std::snprintf(client.settings.host, sizeof client.settings.host, "127.0.0.1");
  std::snprintf(client.settings.name, sizeof client.settings.name, "scripted");
  client.settings.colour = 5;
  ASSERT_TRUE(client_load(&client));
  ASSERT_TRUE(client_connect(&client));

  // Joined under way, the client drives at once: about 250 ticks to the
  // finish, the server's pause of 5 s, then the next race's countdown.
  bool raced = false, ranked = false, counted_down = false;
  uint32_t first_race_passes = 0;
  client_view view;
  test_support::child_process bot;
  uint32_t next_step = SDL_GetTicks();
  const uint32_t give_up = SDL_GetTicks() + 20000;
  while (SDL_GetTicks() < give_up && !counted_down) {
    ASSERT_TRUE(client_pass(&client, &next_step));
    client_build_view(&client, &view);
    if (view.mode == view_race && !client.ranking_shown) {
      raced = true;
      first_race_passes = client.race_passes;
      EXPECT_EQ(view.own.colour, 5);
    }
    if (raced && view.mode == view_ranking && !ranked) {
      ranked = true;
      // A bot for the next race, which the client sees from its countdown.
      // Its every move random, it stays far behind: a bot as fast as the
      // client would make the finish a close one, decided by whose keys a
      // loaded machine gets to the server first, and a lead taken in the
      // last server tick shows in no race frame.
      ASSERT_TRUE(bot.start(bin + "/bot", {bin + "/bot", "127.0.0.1", "3600", "1"}, dir.path()));
      ASSERT_GE(view.ranking_count, 1);
      EXPECT_STREQ(view.ranking[0].name, "scripted");
      EXPECT_EQ(view.ranking[0].laps, 1);
      EXPECT_EQ(view.ranking[0].colour, 5);
      EXPECT_TRUE(view.ranking[0].own);
    }
    if (ranked && view.mode == view_countdown) {
      counted_down = true;
      EXPECT_EQ(client.races, 2u);
      EXPECT_GE(view.countdown, 1);
      EXPECT_LE(view.countdown, 5);
    }
  }
  EXPECT_TRUE(raced);
  EXPECT_TRUE(ranked);
  EXPECT_TRUE(counted_down);
  EXPECT_GT(first_race_passes, 200u);
  EXPECT_EQ(client.collisions, 0u) << server.out();
  EXPECT_EQ(client.finishes, 1u);
  // Frames are skipped when the machine is slow, never the steps: some were
  // drawn, how many depends on the load.
  EXPECT_GT(client.frames_drawn, 10u);

  // The second race, seen whole: the position shown as it ends is the
  // place the server ranks the client at, and the laps and time match.
  int last_position = 0, field = 0;
  const uint32_t second_give_up = SDL_GetTicks() + 15000;
  while (SDL_GetTicks() < second_give_up && client.finishes < 2) {
    ASSERT_TRUE(client_pass(&client, &next_step));
    client_build_view(&client, &view);
    if (view.mode == view_race) {
      last_position = view.position;
      field = view.field_size;
    }
  }
  ASSERT_EQ(client.finishes, 2u) << server.out();
  client_build_view(&client, &view);
  ASSERT_EQ(view.mode, view_ranking);
  ASSERT_EQ(view.ranking_count, 2) << server.out();
  int own = -1;
  for (int i = 0; i < view.ranking_count; ++i)
    if (view.ranking[i].own) own = i;
  ASSERT_GE(own, 0);
  EXPECT_EQ(field, 2);
  EXPECT_EQ(last_position, own + 1) << server.out();
  EXPECT_EQ(view.ranking[own].laps, client.record.laps_seen);
  // The client wins it, its lap timed.
  EXPECT_EQ(own, 0) << server.out();
  EXPECT_EQ(client.record.laps_seen, 1) << server.out();
  EXPECT_EQ(view.own_time_ms, view.last_lap_ms);
  EXPECT_EQ(view.best_lap_ms, view.last_lap_ms);
  EXPECT_GT(view.last_lap_ms, 200 * tick_ms);

  // Escape: "disconnect" to the server, and the loop ends.
  keys.leave = true;
  EXPECT_FALSE(client_pass(&client, &next_step));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(last_sent), last_sent_length),
            std::string("disconnect", 11));
  EXPECT_EQ(last_sent_to.port, client.player.packet->address.port);
  EXPECT_EQ(last_sent_to.host, client.player.packet->address.host);
  server.kill();
  const std::string& log = server.out();
  EXPECT_NE(log.find("(pseudo : scripted, color : 5)"), std::string::npos) << log;
  EXPECT_NE(log.find("top 1 : scripted - 32"), std::string::npos) << log;
  // The second race's ranking as the client showed it.
  const size_t second = log.find("top 1 : ", log.find("top 1 : scripted - 32") + 1);
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_EQ(log.find(std::string("top ") + std::to_string(own + 1) + " : scripted - ", second) !=
                std::string::npos,
            true)
      << log;
  EXPECT_EQ(log.find("unsync"), std::string::npos) << log;

  client_close(&client);
  SDLNet_Quit();
  SDL_Quit();
  ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
