// Practice and ghosts: the ghost file read back as written and every kind of
// bad one named with its line; a practice lap on the game's first track,
// driven by the checkpoint driver with no server, against the same keys
// sent by a player to a server on the simulated network (its results give
// the lap the same time, joined under way and from the countdown); a ghost
// saved only when beaten; the ghost drawn where its lap had the car at the
// same time, in a frame compared with a reference picture.
#include "client/practice.h"

#include <SDL.h>
#include <SDL_net.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/ghost.h"
#include "record/results.h"
#include "server/server.h"
#include "tests/client/client_fixture.h"
#include "tests/client/recorded_server.h"
#include "tests/support/simnet.h"
#include "tests/support/support.h"

namespace {

const std::string data_dir = std::string(RALLOX_SOURCE_DIR) + "/data";

client_state c;  // static: large
practice_state p;

ghost_lap small_ghost() {
  ghost_lap g;
  g.track = "first";
  g.map_checksum = 0xa8d542a3;
  g.name = "anna";
  g.colour = 9;
  g.ticks = 3;
  g.frames = {{440, 242, 3124}, {441, 242, 3120}, {443, 243, 3100}, {446, 245, 3050}};
  return g;
}

TEST(GhostFile, ReadBackAsWrittenAndABadOneNamedWithItsLine) {
  test_support::fixture_dir dir;
  const std::string path = dir.file("deep/folder/first.ghost");
  std::string error;
  ASSERT_TRUE(save_ghost(small_ghost(), path, &error)) << error;
  ghost_lap g;
  ASSERT_TRUE(load_ghost(path, &g, &error)) << error;
  EXPECT_EQ(g.track, "first");
  EXPECT_EQ(g.map_checksum, 0xa8d542a3u);
  EXPECT_EQ(g.name, "anna");
  EXPECT_EQ(g.colour, 9);
  EXPECT_EQ(g.ticks, 3);
  ASSERT_EQ(g.frames.size(), 4u);
  EXPECT_EQ(g.frames[3].x, 446);
  EXPECT_EQ(g.frames[3].angle_milli, 3050);
  EXPECT_EQ(ghost_at(g, 2).x, 443);
  EXPECT_EQ(ghost_at(g, 99).x, 446) << "after its end, where it ended";
  EXPECT_EQ(ghost_at(g, -5).x, 440);

  const std::string head = "rallox ghost 1\ntrack first\nmap a8d542a3\nname anna\ncolour 9\n";
  const std::string places = "440 242 3124\n441 242 3120\n443 243 3100\n446 245 3050\n";
  struct {
    std::string text, problem;
  } cases[] = {
      {"", ":1: cut short"},
      {"rallox ghost 2\n", ":1: not a ghost"},
      {"rallox ghost 1\nmap 1\n", ":2: no track"},
      {"rallox ghost 1\ntrack first\nmap xyz\n", ":3: a bad map checksum"},
      {"rallox ghost 1\ntrack first\nmap 1\nname a\ncolour 16\n", ":5: a colour from 0 to 15"},
      {head + "ticks 0\n", ":6: a lap of 1 to 60000 ticks"},
      {head + "ticks 60001\n", ":6: a lap of 1 to 60000 ticks"},
      {head + "ticks 3\n440 242 3124\n", ":8: cut short"},
      {head + "ticks 3\n" + places + "1 1 1\n", ":11: more places than the lap's ticks"},
      {head + "ticks 3\n440 242\n", ":7: a place \"X Y ANGLE\" on the map"},
      {head + "ticks 3\n440 -1 3124\n", ":7: a place"},
      {head + "ticks 3\n440 4097 3124\n", ":7: a place"},
      {head + "ticks 3\n440 242 7000\n", ":7: a place"},
      {head + "ticks 3\n440 242 3124 5\n", ":7: a place"},
      {head + "ticks 3\n" + std::string(600, '4') + "\n", ":7: a line too long"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text.substr(0, 60));
    dir.write_file("bad.ghost", k.text);
    EXPECT_FALSE(load_ghost(dir.file("bad.ghost"), &g, &error));
    EXPECT_NE(error.find(dir.file("bad.ghost") + k.problem), std::string::npos) << error;
  }
  EXPECT_FALSE(load_ghost(dir.file("none.ghost"), &g, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

class Practice : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    ASSERT_EQ(chdir(data_dir.c_str()), 0);
    client_state_init(&c);
    c.screen = SDL_SetVideoMode(screen_width, screen_height, 32, SDL_SWSURFACE);
    ASSERT_NE(c.screen, nullptr);
    c.player.out = c.player.err = tmpfile();
    ASSERT_TRUE(client_load(&c));
    std::snprintf(c.settings.name, sizeof c.settings.name, "anna");
    c.settings.colour = 7;
  }
  static void TearDownTestSuite() {
    client_close(&c);
    SDLNet_Quit();
    SDL_Quit();
  }
  void SetUp() override { setenv("RALLOX_GHOSTS", ghosts.path().c_str(), 1); }

  // One lap with the checkpoint driver from the start: its keys.
  static std::vector<int> drive_a_lap(int laps = 1) {
    std::vector<int> keys;
    c.driver_on = true;
    while (p.laps_seen < laps && p.tick < 20000) {
      const int k = practice_keys(&p);
      keys.push_back(k);
      practice_tick(&p, k);
    }
    return keys;
  }

  test_support::fixture_dir ghosts;
};

// A player of the protocol whose keys are the practice lap's, from the
// start of each race.
struct scripted_keys {
  const std::vector<int>* keys;
  size_t next;
};
bool scripted_next(void* context, const track*, const car*, SDL_Surface*, int* keys) {
  scripted_keys* s = static_cast<scripted_keys*>(context);
  *keys = s->next < s->keys->size() ? (*s->keys)[s->next] : 0;
  ++s->next;
  return true;
}
void scripted_prepare(void* context, const track*, SDL_Surface*) {
  static_cast<scripted_keys*>(context)->next = 0;
}

TEST_F(Practice, ALapHasTheTimeTheServerGivesTheSameKeys) {
  std::string problem;
  ASSERT_TRUE(practice_open(&p, &c, "first", nullptr, &problem)) << problem;
  EXPECT_EQ(p.ghost.ticks, 0) << "no ghost yet";
  const std::vector<int> keys = drive_a_lap();
  ASSERT_EQ(p.laps_seen, 1);
  const uint32_t lap_ms = p.last_lap_ms;
  EXPECT_EQ(lap_ms, keys.size() * tick_ms);
  EXPECT_GT(lap_ms, 5000u);
  EXPECT_EQ(p.saved, 1) << "the first lap is the ghost";
  practice_close(&p);

  // The same keys on a server: one lap a race, recorded with its results.
  test_support::fixture_dir records;
  test_support::sim_network net(3);
  recorded_server server(&net, "practice", 1, 10);
  ASSERT_TRUE(server.open("first", records.path()));
  player_state player;
  player_init(&player);
  scripted_keys script{&keys, 0};
  player.keys = key_source{scripted_next, &script, scripted_prepare};
  server.join(&player, 5001, "scripted", 7);
  server.race(2);
  std::string error;
  const results_read results = read_results(records.file(results_file_name), &error);
  ASSERT_EQ(results.races.size(), 2u) << error;
  for (const race_result& r : results.races) {
    ASSERT_EQ(r.players.size(), 1u);
    EXPECT_EQ(r.players[0].laps, 1);
    EXPECT_EQ(r.players[0].best_lap_ms, static_cast<int64_t>(lap_ms));
  }
  release_joined(&player);
}

TEST_F(Practice, AGhostIsSavedOnlyWhenBeatenAndDrawnWhereItsLapWas) {
  std::string problem;
  ASSERT_TRUE(practice_open(&p, &c, "first", nullptr, &problem)) << problem;
  drive_a_lap();
  const int32_t lap = p.ghost.ticks;
  practice_close(&p);
  const std::string saved = ghost_path(ghosts.path(), "first");
  ghost_lap g;
  ASSERT_TRUE(load_ghost(saved, &g, &problem)) << problem;
  ASSERT_EQ(g.ticks, lap);
  EXPECT_EQ(g.name, "anna");
  EXPECT_EQ(g.colour, 7);

  // A ghost a tick faster is not beaten; one a tick slower is, and the
  // lap saved in its place.
  for (int32_t offset : {-1, 1}) {
    SCOPED_TRACE(offset);
    ghost_lap other = g;
    other.ticks = lap + offset;
    other.frames.push_back(other.frames.back());
    if (offset < 0) other.frames.resize(static_cast<size_t>(other.ticks) + 1);
    other.name = "bob";
    ASSERT_TRUE(save_ghost(other, saved, &problem)) << problem;
    ASSERT_TRUE(practice_open(&p, &c, "first", nullptr, &problem)) << problem;
    EXPECT_EQ(p.ghost.name, "bob");
    drive_a_lap();
    EXPECT_EQ(p.saved, offset < 0 ? 0 : 1);
    practice_close(&p);
    ghost_lap now;
    ASSERT_TRUE(load_ghost(saved, &now, &problem));
    EXPECT_EQ(now.name, offset < 0 ? "bob" : "anna");
    EXPECT_EQ(now.ticks, offset < 0 ? lap - 1 : lap);
  }

  // Against the saved lap: at every tick of the next one the ghost is drawn
  // where the lap had its car; the frame of tick 300 kept as a picture.
  ASSERT_TRUE(save_ghost(g, saved, &problem));
  ASSERT_TRUE(practice_open(&p, &c, "first", nullptr, &problem)) << problem;
  c.driver_on = true;
  for (int32_t t = 0; t < 300; ++t) {
    client_view v;
    practice_build_view(&p, &v);
    ASSERT_TRUE(v.ghost_shown);
    ASSERT_EQ(v.ghost.x, g.frames[static_cast<size_t>(t)].x) << t;
    ASSERT_EQ(v.ghost.y, g.frames[static_cast<size_t>(t)].y) << t;
    // The same driver on the same lap: the own car on the ghost.
    if (t <= 100) {
      EXPECT_EQ(v.own.x, v.ghost.x) << t;
      EXPECT_EQ(practice_gap_ticks(&p), 0) << t;
    }
    // Brake a while from tick 100, to see them apart.
    practice_tick(&p, t >= 100 && t < 130 ? KEY_BRAKE : practice_keys(&p));
  }
  // Slowed: behind the ghost.
  EXPECT_GT(practice_gap_ticks(&p), 5);
  client_view v;
  practice_build_view(&p, &v);
  EXPECT_NE(std::string(v.notice).find("Ghost: anna, 0:"), std::string::npos) << v.notice;
  EXPECT_NE(std::string(v.notice).find("   +0."), std::string::npos) << v.notice;
  draw_frame(c.screen, &c.kit, &v);
  expect_matches_reference(c.screen, "ghost.png");
  practice_close(&p);
}

// The window's loop on a clock of the test's own: the countdown, F1 hands
// the car to the driver, a lap is driven and saved as the track's ghost,
// Escape leaves; a track not in the list is named and refused.
int passes = 0;
uint32_t fake_ms = 0;
void scripted_poll(void*, client_controls* out) {
  *out = client_controls{};
  out->toggle_driver = passes == 1;
  out->escape = passes == 1300;
  ++passes;
}
uint32_t fake_now(void*) { return fake_ms; }
void fake_sleep(void*, uint32_t ms) { fake_ms += ms; }

TEST_F(Practice, TheWindowCountsDownDrivesALapAndSavesItsGhost) {
  const client_input input = c.input;
  const client_clock clock = c.clock;
  c.input = client_input{scripted_poll, nullptr};
  c.clock = client_clock{fake_now, fake_sleep, nullptr};
  c.driver_on = false;
  EXPECT_EQ(practice_run(&c, "first", nullptr), 0);
  EXPECT_EQ(passes, 1301);
  ghost_lap g;
  std::string error;
  ASSERT_TRUE(load_ghost(ghost_path(ghosts.path(), "first"), &g, &error)) << error;
  EXPECT_GT(g.ticks, 700);
  EXPECT_EQ(g.name, "anna");
  FILE* err = tmpfile();
  std::swap(err, c.player.err);
  EXPECT_EQ(practice_run(&c, "nowhere", nullptr), 1);
  std::swap(err, c.player.err);
  std::fflush(err);
  std::rewind(err);
  char line[256] = "";
  ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
  EXPECT_STREQ(line, "cannot practise : no track \"nowhere\" in the track list\n");
  std::fclose(err);
  c.input = input;
  c.clock = clock;
}

}  // namespace
