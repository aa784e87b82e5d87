// The client's loop on the simulated network: the test is the server,
// which hands it datagrams and reads what it sends; the client sleeps on
// the network's clock, which moves only then, and its keyboard is a fake.
// Drawing runs under SDL's dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/ghost.h"
#include "protocol/protocol.h"
#include "tests/client/client_fixture.h"
#include "tests/support/memory_stream.h"
#include "tests/support/simnet.h"
#include "tests/support/support.h"

namespace {

struct world {
  test_support::sim_network net;
  const IPaddress server = test_support::ip_address(3600);
  const IPaddress self = test_support::ip_address(5000);
  std::vector<std::string> sent;  // every datagram the client sent
  client_controls controls{};     // what the person does next
  int person_keys = 0;            // held until changed
  world() {
    net.pass_time(100000);
    net.on_send = [this](const IPaddress& from, const IPaddress& to, const uint8_t* data,
                         size_t length) {
      if (from.host != self.host || from.port != self.port) return;
      EXPECT_EQ(to.host, server.host);
      EXPECT_EQ(to.port, server.port);
      sent.emplace_back(reinterpret_cast<const char*>(data), length);
    };
  }
  uint32_t now() const { return static_cast<uint32_t>(net.now_ms()); }
};
std::unique_ptr<world> w;

void fake_sleep(void*, uint32_t ms) { w->net.pass_time(ms); }
uint32_t fake_now(void*) { return w->now(); }
void fake_poll(void*, client_controls* out) {
  *out = w->controls;
  out->keys = w->person_keys;
  w->controls = client_controls{};
}

// A datagram for the client, from the server unless said otherwise.
void deliver(const uint8_t* data, size_t length, const IPaddress& from) {
  w->net.inject(from, w->self, std::string(reinterpret_cast<const char*>(data), length));
}
void deliver(const uint8_t* data, size_t length) { deliver(data, length, w->server); }

void deliver_track(uint8_t start, uint32_t first_tick, uint32_t network_speed = 1) {
  uint8_t b[packet_capacity];
  deliver(b, build_track(b, sizeof b, start, "first", first_tick, network_speed));
}

client_state c;  // static: large

class Loop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    // The drag strip under the name of a track of the checkpoint table, so
    // that the driver has checkpoints for it.
    dir = new test_support::fixture_dir({test_support::fixture_track{"first"}});
    copy_game_sprites(*dir);
  }
  static void TearDownTestSuite() {
    delete dir;
    SDL_Quit();
  }

  void SetUp() override {
    w = std::make_unique<world>();
    ASSERT_EQ(chdir(dir->path().c_str()), 0);
    client_state_init(&c);
    c.screen = SDL_SetVideoMode(screen_width, screen_height, 32, SDL_SWSURFACE);
    ASSERT_NE(c.screen, nullptr);
    c.network = w->net.endpoint(w->self);
    c.clock = client_clock{fake_now, fake_sleep, nullptr};
    c.input = client_input{fake_poll, nullptr};
    c.player.out = c.player.err = tmpfile();
    std::snprintf(c.settings.name, sizeof c.settings.name, "anna");
    c.settings.colour = 9;
    ASSERT_TRUE(client_load(&c));
    // What client_connect does, without a socket.
    std::snprintf(c.settings.host, sizeof c.settings.host, "127.0.0.1");
    c.player.server_known = true;
    c.player.packet->address = w->server;
    client_reconnect(&c);
    next_step = w->now();
  }
  void TearDown() override {
    client_close(&c);
    std::fclose(c.player.out);
    ASSERT_EQ(chdir("/"), 0);
  }

  // Passes of the client until the fake clock has moved on by ms.
  void run(uint32_t ms) {
    const uint32_t end = w->now() + ms;
    while (w->now() < end) ASSERT_TRUE(client_pass(&c, &next_step));
  }
  client_view view() {
    client_view v;
    client_build_view(&c, &v);
    return v;
  }
  std::vector<std::string> sent_keys() const {
    std::vector<std::string> keys;
    for (const std::string& d : w->sent) {
      keys_message m;
      if (parse_keys(reinterpret_cast<const uint8_t*>(d.data()), d.size(), &m))
        keys.emplace_back(m.keys, m.key_count);
    }
    return keys;
  }

  static test_support::fixture_dir* dir;
  uint32_t next_step = 0;
};

test_support::fixture_dir* Loop::dir = nullptr;

TEST_F(Loop, JoinsAndSendsThePersonsKeysEveryTick) {
  ASSERT_EQ(w->sent.size(), 1u);
  connect_message m;
  ASSERT_TRUE(
      parse_connect(reinterpret_cast<const uint8_t*>(w->sent[0].data()), w->sent[0].size(), &m));
  EXPECT_EQ(std::string(m.name, m.name_length), "anna");
  EXPECT_EQ(m.color, 9);
  run(50);
  EXPECT_EQ(view().mode, view_waiting);

  w->person_keys = KEY_ACCEL | KEY_LEFT;
  deliver_track(0, 500);
  run(70);
  // Joined under way: a race pass every 7 ms from the first one, each
  // "keys" carrying the whole unconfirmed log from tick 500.
  const std::vector<std::string> keys = sent_keys();
  ASSERT_GE(keys.size(), 9u);
  ASSERT_LE(keys.size(), 11u);
  EXPECT_EQ(keys.back(), std::string(keys.size(), 'K'));
  const client_view v = view();
  EXPECT_EQ(v.mode, view_race);
  EXPECT_STREQ(v.title, "info one");  // the second line of the track's entry
  EXPECT_EQ(v.own.colour, 9);
  EXPECT_EQ(v.own.x, static_cast<int>(c.player.race.c.x));
  EXPECT_LT(v.own.x, test_support::drag_strip::start_x);  // it moved ahead
  EXPECT_EQ(v.race_ms, keys.size() * 7);
  EXPECT_EQ(c.frames_skipped, 0u);
}

TEST_F(Loop, PositionsShowTheOtherCarsAndSilenceClearsTheScreen) {
  deliver_track(0, 500);
  run(30);
  uint8_t b[packet_capacity];
  writer pw = begin_positions(b, sizeof b, 503);
  append_positions_entry(&pw, positions_entry{100, 40, 3141, 4, 1, 0, 0});
  append_positions_entry(&pw, positions_entry{200, 60, 0, 21, 0, 1, 1});
  deliver(b, end_positions(&pw, 503));
  run(14);
  client_view v = view();
  ASSERT_EQ(v.mode, view_race);
  ASSERT_EQ(v.other_count, 2);
  EXPECT_EQ(v.others[0].x, 100);
  EXPECT_EQ(v.others[0].y, 40);
  EXPECT_DOUBLE_EQ(v.others[0].angle, 3.141);
  EXPECT_EQ(v.others[0].colour, 4);
  EXPECT_TRUE(v.others[0].braking);
  EXPECT_FALSE(v.others[0].reversing);
  EXPECT_EQ(v.others[1].colour, 21);  // drawn as colour 21 mod 16
  EXPECT_TRUE(v.others[1].reversing);
  EXPECT_EQ(c.player.race.first_tick, 503u);  // the step confirmed the keys too

  // One that left before it and came after it (reordered) moves nothing.
  pw = begin_positions(b, sizeof b, 502);
  append_positions_entry(&pw, positions_entry{90, 40, 3141, 4, 1, 0, 0});
  deliver(b, end_positions(&pw, 502));
  run(14);
  EXPECT_EQ(view().others[0].x, 100);

  // Nothing from the server for a while: the clear screen, until it speaks.
  run(silent_after_ms + 20);
  EXPECT_EQ(view().mode, view_silent);
  pw = begin_positions(b, sizeof b, 600);
  deliver(b, end_positions(&pw, 600));
  run(10);
  EXPECT_EQ(view().mode, view_race);
  EXPECT_EQ(view().other_count, 0);
}

// Only the server's datagrams count: what comes from another port, or from
// another host on the server's port, starts no race, shows no car, no
// ranking and no collision, and does not keep the silent screen away.
TEST_F(Loop, DatagramsFromAnyOtherAddressAreIgnored) {
  const IPaddress strangers[] = {test_support::ip_address(3601),
                                 test_support::ip_address(3600, 0x0a000001)};
  uint8_t b[packet_capacity];
  for (const IPaddress& from : strangers)
    deliver(b, build_track(b, sizeof b, 0, "first", 500, 1), from);
  run(50);
  EXPECT_EQ(view().mode, view_waiting);
  EXPECT_TRUE(sent_keys().empty());

  deliver_track(0, 500);
  run(30);
  ASSERT_EQ(view().mode, view_race);
  for (const IPaddress& from : strangers) {
    writer pw = begin_positions(b, sizeof b, 503);
    append_positions_entry(&pw, positions_entry{100, 40, 0, 4, 0, 0, 0});
    deliver(b, end_positions(&pw, 503), from);
    writer fw = begin_finish(b, sizeof b);
    append_finish_entry(&fw, "bob", 96, 2);
    deliver(b, end_finish(&fw, 1), from);
    car k{};
    deliver(b, build_collision(b, sizeof b, 503, &k), from);
  }
  run(14);
  client_view v = view();
  EXPECT_EQ(v.mode, view_race);
  EXPECT_EQ(v.other_count, 0);
  EXPECT_EQ(c.collisions, 0u);
  EXPECT_EQ(c.player.race.first_tick, 500u);

  // Strangers alone speak: the server is silent all the same.
  for (uint32_t waited = 0; waited <= silent_after_ms + 20; waited += 70) {
    deliver(b, build_track(b, sizeof b, 0, "first", 900, 1), strangers[waited / 70 % 2]);
    run(70);
  }
  EXPECT_EQ(view().mode, view_silent);
}

TEST_F(Loop, RankingAfterFinishThenTheCountdownOfTheNextRace) {
  deliver_track(0, 500);
  run(30);
  const uint32_t race_ms_before = view().race_ms;
  uint8_t b[packet_capacity];
  writer fw = begin_finish(b, sizeof b);
  append_finish_entry(&fw, "bob", 96, 2);
  append_finish_entry(&fw, "anna\x01", 64, 9);
  append_finish_entry(&fw, "anna", 40, 3);
  append_finish_entry(&fw, "anna : 1", 33, 9);
  append_finish_entry(&fw, "anna", 31, 9);
  deliver(b, end_finish(&fw, 5));
  run(20);
  client_view v = view();
  ASSERT_EQ(v.mode, view_ranking);
  ASSERT_EQ(v.ranking_count, 5);
  struct {
    const char* name;
    int laps, colour;
    bool own;
  } lines[] = {
      {"bob", 3, 2, false},      {"anna?", 2, 9, false}, {"anna", 1, 3, false},
      {"anna : 1", 1, 9, false}, {"anna", 0, 9, true},
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(v.ranking[i].name, lines[i].name) << i;
    EXPECT_EQ(v.ranking[i].laps, lines[i].laps) << i;
    EXPECT_EQ(v.ranking[i].colour, lines[i].colour) << i;
    EXPECT_EQ(v.ranking[i].own, lines[i].own) << i;
  }
  // No lap done: the own time is the race clock at "finish".
  EXPECT_GE(v.own_time_ms, race_ms_before);
  EXPECT_LE(v.own_time_ms, race_ms_before + 2 * tick_ms);
  const size_t keys_at_finish = sent_keys().size();

  // The server's pause: still the ranking, nothing sent.
  run(2500);
  EXPECT_EQ(view().mode, view_ranking);
  run(2600);
  EXPECT_EQ(view().mode, view_ranking);
  EXPECT_EQ(sent_keys().size(), keys_at_finish);

  // The next race: the countdown from 5, then the race with an empty field.
  deliver_track(1, 3000);
  run(1500);
  v = view();
  ASSERT_EQ(v.mode, view_countdown);
  EXPECT_EQ(v.countdown, 4);
  EXPECT_EQ(v.race_ms, 0u);
  EXPECT_EQ(v.own.x, test_support::drag_strip::start_x);
  run(2000);
  EXPECT_EQ(view().countdown, 2);
  EXPECT_EQ(sent_keys().size(), keys_at_finish);
  run(1600);
  EXPECT_EQ(view().mode, view_race);
  EXPECT_EQ(c.races, 2u);
  EXPECT_GT(sent_keys().size(), keys_at_finish);
  EXPECT_EQ(sent_keys().back()[0], 'A');  // the person holds nothing
}

// The ticks the drag strip takes at full throttle from its start line to
// the lap, by the physics step alone.
int ticks_to_lap() {
  SDL_Surface* map = test_support::make_drag_strip_map();
  car k{};
  k.x = k.old_x = test_support::drag_strip::start_x;
  k.y = k.old_y = test_support::drag_strip::start_y;
  k.angle = start_angle_radians(test_support::drag_strip::start_angle);
  k.w = k.h = car_size;
  int ticks = 0;
  while (k.laps == 0 && ticks < 5000) {
    move_car(&k, KEY_ACCEL, map);
    ++ticks;
  }
  SDL_FreeSurface(map);
  return ticks;
}

// A "positions" for the own car's tick with other cars at the given x on the
// strip, and the confirmation of every key so far.
void deliver_field(const std::vector<int>& xs) {
  const uint32_t tick = c.player.race.first_tick + static_cast<uint32_t>(c.player.race.key_count);
  uint8_t b[packet_capacity];
  writer pw = begin_positions(b, sizeof b, tick);
  for (size_t i = 0; i < xs.size(); ++i)
    append_positions_entry(&pw, positions_entry{static_cast<uint16_t>(xs[i]), 50, 0,
                                                static_cast<uint16_t>(i + 1), 0, 0, 0});
  deliver(b, end_positions(&pw, tick));
}

TEST_F(Loop, AWholeRaceShowsThePositionAndTheLapTimes) {
  // The last race's field is shown on the start line during the countdown.
  deliver_track(0, 100, 10);
  run(30);
  deliver_field({300, 400});
  run(20);
  deliver_track(1, 3000, 10);
  run(2000);
  client_view v = view();
  ASSERT_EQ(v.mode, view_countdown);
  ASSERT_EQ(v.other_count, 2);
  EXPECT_EQ(v.others[1].x, test_support::drag_strip::start_x);
  EXPECT_EQ(v.position, 0);

  // The race: one car 40 pixels ahead of the own car, one 40 behind, every
  // 70 ms; the own car at full throttle.
  w->person_keys = KEY_ACCEL;
  while (c.counting_down || c.races < 2) run(7);
  // A beep for each second of the countdown, a higher one at the start; the
  // engine on.
  EXPECT_EQ(c.sound.beeps, 6u);
  EXPECT_EQ(c.sound.beep_hz, 880);
  EXPECT_TRUE(c.sound.engine_on);
  const int lap = ticks_to_lap();
  bool checked = false;
  while (c.player.race.c.laps == 0) {
    const int x = static_cast<int>(c.player.race.c.x);
    deliver_field({x - 40, x + 40});
    run(70);
    v = view();
    if (c.player.race.c.sector > 4 && c.player.race.c.laps == 0) {
      ASSERT_EQ(v.position, 2) << "sector " << c.player.race.c.sector;
      EXPECT_EQ(v.field_size, 3);
      checked = true;
    }
  }
  EXPECT_TRUE(checked);
  v = view();
  EXPECT_EQ(v.laps, 1);
  EXPECT_EQ(v.last_lap_ms, lap * tick_ms);
  EXPECT_EQ(v.best_lap_ms, lap * tick_ms);
  EXPECT_FALSE(v.split_shown);

  // Back to the start line ("collision") for a second lap, 3 ticks later.
  const uint32_t at_lap = c.record.lap_start_tick;
  uint8_t b[packet_capacity];
  car back{};
  back.x = test_support::drag_strip::start_x;
  back.y = test_support::drag_strip::start_y;
  deliver(b, build_collision(b, sizeof b, at_lap + 3 + 100, &back));
  while (c.player.race.c.laps < 2) {
    deliver_field({400, 500});
    run(70);
  }
  v = view();
  const uint32_t second = (lap + 3 + 100) * tick_ms;
  EXPECT_EQ(v.last_lap_ms, second);
  EXPECT_EQ(v.best_lap_ms, lap * tick_ms);
  EXPECT_TRUE(v.split_shown);
  EXPECT_EQ(v.split_ms, static_cast<int32_t>((3 + 100) * tick_ms));
  EXPECT_EQ(c.sound.chimes, 2u);
  EXPECT_EQ(c.sound.crashes, 1u);
  EXPECT_GT(c.sound.engine_hz, engine_pitch(1));
  run(split_shown_ms + 10);
  EXPECT_FALSE(view().split_shown);
}

TEST_F(Loop, MMutesAndUnmutes) {
  deliver_track(0, 500);
  run(30);
  EXPECT_FALSE(c.sound.muted);
  w->controls.toggle_sound = true;
  run(20);
  EXPECT_TRUE(c.sound.muted);
  EXPECT_TRUE(view().muted);
  w->controls.toggle_sound = true;
  run(20);
  EXPECT_FALSE(c.sound.muted);
}

TEST_F(Loop, ARaceJoinedUnderWayHidesThePosition) {
  deliver_track(0, 500, 10);
  w->person_keys = KEY_ACCEL;
  for (int i = 0; i < 10; ++i) {
    const int x = static_cast<int>(c.player.race.c.x);
    deliver_field({x - 40, x + 40});
    run(70);
  }
  client_view v = view();
  ASSERT_EQ(v.mode, view_race);
  EXPECT_EQ(v.position, 0);
  EXPECT_EQ(v.other_count, 2);
  char line[160];
  format_head_up(&v, line, sizeof line);
  EXPECT_NE(std::strstr(line, "2 other players"), nullptr) << line;
}

TEST_F(Loop, AFieldThatChangesHidesThePosition) {
  deliver_track(1, 500, 10);
  w->person_keys = KEY_ACCEL;
  while (c.counting_down || c.races < 1) run(7);
  deliver_field({400});
  run(70);
  EXPECT_EQ(view().position, 1);
  deliver_field({400, 500});
  run(70);
  EXPECT_EQ(view().position, 0);
}

// At network speed 10 a car 3 pixels a tick to the left and 1 down, its
// "positions" late by 0 to 20 ms: the car drawn after every pass never
// moves further than its speed allows in the time between, and stays close
// to where it really is.
TEST_F(Loop, OtherCarsMoveSmoothlyBetweenPositions) {
  deliver_track(0, 500, 10);
  run(10);
  const uint32_t start = w->now();
  auto true_x = [&](double ms) { return 900 - 3 * ms / tick_ms; };
  auto true_y = [&](double ms) { return 100 + ms / tick_ms; };
  const uint32_t late[] = {0, 15, 5, 20, 10, 0, 20};
  uint32_t sent = 0;
  double biggest_step = 0, farthest = 0;
  bool drawn_before = false;
  int last_x = 0, last_y = 0;
  uint32_t last_ms = 0;
  while (w->now() - start < 1500) {
    if (w->now() - start >= sent * 70 + late[sent % 7]) {
      uint8_t b[packet_capacity];
      const uint32_t tick =
          c.player.race.first_tick + static_cast<uint32_t>(c.player.race.key_count);
      writer pw = begin_positions(b, sizeof b, 500 + sent * 10);
      append_positions_entry(&pw,
                             positions_entry{static_cast<uint16_t>(true_x(sent * 70.0)),
                                             static_cast<uint16_t>(true_y(sent * 70.0)),
                                             static_cast<uint16_t>(100 + sent * 10), 4, 0, 0, 0});
      deliver(b, end_positions(&pw, tick));
      ++sent;
    }
    ASSERT_TRUE(client_pass(&c, &next_step));
    const client_view v = view();
    ASSERT_EQ(v.mode, view_race);
    ASSERT_EQ(v.other_count, 1);
    const double at = w->now() - start;
    if (sent >= 3) {
      const double ex = v.others[0].x - true_x(at), ey = v.others[0].y - true_y(at);
      farthest = std::max(farthest, std::sqrt(ex * ex + ey * ey));
    }
    if (drawn_before && sent >= 3) {
      const double dx = v.others[0].x - last_x, dy = v.others[0].y - last_y;
      const double ms = w->now() - last_ms;
      // The car's own 3.2 pixels a tick, and a rounding pixel.
      if (ms > 0)
        biggest_step =
            std::max(biggest_step, std::sqrt(dx * dx + dy * dy) - 1.0 - 3.2 * ms / tick_ms);
    }
    drawn_before = sent >= 2;
    last_x = v.others[0].x;
    last_y = v.others[0].y;
    last_ms = w->now();
  }
  EXPECT_GE(sent, 20u);
  EXPECT_LE(biggest_step, 1.5) << "beyond the car's speed between two passes";
  EXPECT_LE(farthest, 16.0) << "from where the car is";
}

// The ghost saved for the raced track comes along in a race, where its lap
// had it at the own car's time of its lap; G hides it and shows it again; a
// ghost of another track is not shown.
TEST_F(Loop, TheGhostSavedForTheTrackRacesAlongAndGHidesIt) {
  test_support::fixture_dir ghosts;
  ghost_lap g;
  g.track = "first";
  g.name = "bob";
  g.colour = 4;
  g.ticks = 2000;
  for (int k = 0; k <= g.ticks; ++k) g.frames.push_back(ghost_frame{100 + k / 4, 200, 1000});
  std::string error;
  ASSERT_TRUE(save_ghost(g, ghost_path(ghosts.path(), "first"), &error)) << error;
  std::snprintf(c.ghost_dir, sizeof c.ghost_dir, "%s", ghosts.path().c_str());
  deliver_track(1, 3000);
  w->person_keys = KEY_ACCEL;
  while (c.counting_down || c.races < 1) run(7);
  run(700);
  client_view v = view();
  ASSERT_EQ(v.mode, view_race);
  ASSERT_TRUE(v.ghost_shown);
  EXPECT_STREQ(v.help_text, "F1 driver   M sound   G ghost   F11 full screen   Escape leaves");
  const uint32_t into_lap = c.player.race.first_tick +
                            static_cast<uint32_t>(c.player.race.key_count) -
                            c.record.lap_start_tick;
  EXPECT_GT(into_lap, 90u);
  EXPECT_EQ(v.ghost.x, 100 + static_cast<int>(into_lap) / 4);
  EXPECT_EQ(v.ghost.y, 200);
  EXPECT_DOUBLE_EQ(v.ghost.angle, 1.0);
  EXPECT_EQ(v.ghost.colour, 4);
  w->controls.toggle_ghost = true;
  run(7);
  EXPECT_FALSE(view().ghost_shown);
  w->controls.toggle_ghost = true;
  run(7);
  EXPECT_TRUE(view().ghost_shown);

  // The next race, with a ghost of another track in the file.
  g.track = "bio";
  ASSERT_TRUE(save_ghost(g, ghost_path(ghosts.path(), "first"), &error)) << error;
  deliver_track(1, 9000);
  while (c.races < 2 || c.counting_down) run(7);
  run(100);
  EXPECT_EQ(view().mode, view_race);
  EXPECT_FALSE(view().ghost_shown);
  EXPECT_EQ(view().help_text, nullptr) << "the race's own help line";
}

TEST(FollowSector, CountsLapsFromWrapsAndIgnoresJumps) {
  struct {
    int32_t from_sector, from_laps, seen, sector, laps;
  } cases[] = {
      {0, 0, 1, 1, 0},     // the next sector
      {3, 0, 11, 11, 0},   // eight at once: still ahead
      {3, 0, 12, 3, 0},    // more: not believed
      {0, 0, 31, 0, 0},    // behind the start line, as the server sees it
      {30, 0, 0, 0, 1},    // past the line
      {27, 2, 3, 3, 3},    // past the line and on
      {20, 1, 2, 20, 1},   // too far to be a lap
      {12, 0, 10, 12, 0},  // backwards
      {12, 0, -1, 12, 0},  // off the map
  };
  for (const auto& k : cases) {
    followed_car f{};
    f.sector = k.from_sector;
    f.laps = k.from_laps;
    follow_sector(&f, k.seen);
    EXPECT_EQ(f.sector, k.sector) << k.from_sector << " sees " << k.seen;
    EXPECT_EQ(f.laps, k.laps) << k.from_sector << " sees " << k.seen;
  }
}

TEST_F(Loop, AScreenThatDoesNotChangeIsDrawnOnce) {
  run(1000);  // waiting for the server
  EXPECT_EQ(c.frames_drawn, 1u);
  EXPECT_GT(c.frames_unchanged, 50u);
  run(server_silence_limit_ms);  // the wait runs out: the silent screen, once
  ASSERT_EQ(c.player.stage, player_over);
  EXPECT_EQ(c.frames_drawn, 2u);
  run(1000);
  EXPECT_EQ(c.frames_drawn, 2u);
  // The window uncovered: the frame is shown again.
  w->controls.redraw = true;
  run(20);
  EXPECT_EQ(c.frames_drawn, 3u);
  // A race changes with every step; it is drawn every second step, two
  // ticks a frame.
  w->controls.retry = true;
  run(10);
  deliver_track(0, 500);
  w->person_keys = KEY_ACCEL;
  run(7);
  const uint32_t before = c.frames_drawn;
  run(140);
  EXPECT_GE(c.frames_drawn - before, 9u);
  EXPECT_LE(c.frames_drawn - before, 11u);
}

TEST_F(Loop, F11SwitchesToFullScreenAndBack) {
  deliver_track(0, 500);
  run(30);
  w->controls.toggle_full_screen = true;
  run(20);
  EXPECT_TRUE(c.full_screen);
  ASSERT_NE(c.screen, nullptr);
  EXPECT_TRUE(c.screen->flags & SDL_FULLSCREEN);
  EXPECT_EQ(view().mode, view_race);
  w->controls.toggle_full_screen = true;
  run(20);
  EXPECT_FALSE(c.full_screen);
  EXPECT_FALSE(c.screen->flags & SDL_FULLSCREEN);
}

TEST_F(Loop, EscapeOnTheSilentScreenGoesBackToTheStartScreen) {
  run(server_silence_limit_ms + 500);
  ASSERT_EQ(c.player.stage, player_over);
  w->controls.escape = true;
  EXPECT_FALSE(client_pass(&c, &next_step));
  EXPECT_TRUE(c.back_to_start);
  EXPECT_FALSE(c.quit);
}

// What waited in the socket while the server was silent (a countdown on a
// track it no longer races, "positions" of that race, a "disconnected") is
// dropped when Return connects again: the race shown is the one of the
// server's answer.
TEST_F(Loop, ReturnDropsTheStaleDatagramsAndShowsTheCurrentRace) {
  run(server_silence_limit_ms + 500);
  ASSERT_EQ(c.player.stage, player_over);
  deliver_track(1, 3000);
  uint8_t b[packet_capacity];
  writer pw = begin_positions(b, sizeof b, 3010);
  append_positions_entry(&pw, positions_entry{100, 40, 0, 4, 0, 0, 0});
  deliver(b, end_positions(&pw, 3010));
  deliver(b, build_disconnected(b, sizeof b));
  w->controls.retry = true;
  run(7);
  EXPECT_EQ(w->net.waiting(w->self), 0u);
  deliver_track(0, 9000);
  run(30);
  const client_view v = view();
  EXPECT_EQ(v.mode, view_race);
  EXPECT_EQ(c.player.raced_tick, 9000u);
  EXPECT_EQ(v.other_count, 0);
  EXPECT_EQ(c.races, 1u);
}

client_state other;  // static: large

TEST_F(Loop, AMissingSpriteOrFontIsNamedWithTheFolderItWasLookedFor) {
  for (const char* missing : {"sprites/carB.png", "sprites/brake.png", "sprites/font.png"}) {
    SCOPED_TRACE(missing);
    test_support::fixture_dir d({test_support::fixture_track{"first"}});
    copy_game_sprites(d);
    ASSERT_EQ(std::remove(d.file(missing).c_str()), 0);
    ASSERT_EQ(chdir(d.path().c_str()), 0);
    char folder[4096];
    ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
    client_state_init(&other);
    other.screen = c.screen;
    // Said on the client's own stream of failure lines.
    test_support::memory_stream errors;
    other.player.err = errors.stream;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(client_load(&other));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string err = errors.text();
    EXPECT_NE(err.find(std::string("could not load ") + missing + " (looked in " + folder + "): "),
              std::string::npos)
        << err;
    client_close(&other);
  }
}

TEST_F(Loop, ASlowFrameIsSkippedNotTheStep) {
  deliver_track(0, 500);
  run(10);
  // Frames are believed to take longer than the pause between steps: none
  // is drawn, and the steps keep their pace.
  c.frame_estimate_ms = 30;
  const uint32_t drawn = c.frames_drawn;
  const size_t keys = sent_keys().size();
  run(70);
  EXPECT_EQ(c.frames_drawn, drawn);
  EXPECT_GE(sent_keys().size() - keys, 9u);
  EXPECT_GT(c.frames_skipped, 8u);
  // Each skip lowers the estimate: once a frame fits again, frames return.
  run(300);
  EXPECT_GT(c.frames_drawn, drawn);
  EXPECT_LE(c.frame_estimate_ms, 7u);
}

TEST_F(Loop, F1HandsTheCarToTheDriverAndBack) {
  deliver_track(0, 500);
  run(30);
  EXPECT_EQ(sent_keys().back().back(), 'A');
  EXPECT_FALSE(view().driver);
  w->controls.toggle_driver = true;
  run(30);
  // The driver turns toward its checkpoints, which the person does not.
  EXPECT_NE(sent_keys().back().back(), 'A');
  EXPECT_TRUE(view().driver);
  w->controls.toggle_driver = true;
  run(30);
  EXPECT_EQ(sent_keys().back().back(), 'A');
  EXPECT_FALSE(view().driver);
}

TEST_F(Loop, ClosingTheWindowSendsDisconnectAndEnds) {
  deliver_track(0, 500);
  run(30);
  w->controls.quit = true;
  EXPECT_FALSE(client_pass(&c, &next_step));
  EXPECT_EQ(w->sent.back(), std::string("disconnect", 11));
  EXPECT_TRUE(c.quit);
}

TEST_F(Loop, EscapeInARaceAsksOnceBeforeLeaving) {
  deliver_track(0, 500);
  run(30);
  w->controls.escape = true;
  run(20);
  EXPECT_STREQ(view().notice, "Escape again leaves the race");
  EXPECT_NE(w->sent.back(), std::string("disconnect", 11));
  // Too late for the second one: it asks again.
  for (uint32_t waited = 0; waited <= escape_confirm_ms; waited += 70) {
    deliver_field({});
    run(70);
  }
  EXPECT_EQ(view().notice, nullptr);
  w->controls.escape = true;
  run(20);
  EXPECT_STREQ(view().notice, "Escape again leaves the race");
  w->controls.escape = true;
  EXPECT_FALSE(client_pass(&c, &next_step));
  EXPECT_EQ(w->sent.back(), std::string("disconnect", 11));
  EXPECT_TRUE(c.quit);
  EXPECT_FALSE(c.back_to_start);
}

TEST_F(Loop, TheWaitRunningOutShowsTheClearScreenAndReturnConnectsAgain) {
  run(server_silence_limit_ms + 500);  // longer silent than a server ever is
  EXPECT_EQ(c.player.stage, player_over);
  client_view v = view();
  EXPECT_EQ(v.mode, view_silent);
  EXPECT_STREQ(v.message, "The server is not answering");
  EXPECT_STREQ(v.detail, "No answer from 127.0.0.1 port 3600");
  EXPECT_STREQ(v.keys, "Return connects again, Escape goes back to the start screen");
  const size_t sent = w->sent.size();
  run(500);
  EXPECT_EQ(w->sent.size(), sent) << "nothing is sent once the wait is over";

  w->controls.retry = true;
  run(20);
  ASSERT_EQ(w->sent.size(), sent + 1);
  connect_message m;
  EXPECT_TRUE(parse_connect(reinterpret_cast<const uint8_t*>(w->sent.back().data()),
                            w->sent.back().size(), &m));
  EXPECT_EQ(view().mode, view_waiting);
  deliver_track(0, 9000);
  run(20);
  EXPECT_EQ(view().mode, view_race);
}

}  // namespace
