// End to end over loopback: a real server and three bots race one race on a
// fixture track and start the next.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/car.h"
#include "driver/checkpoint_driver.h"
#include "tests/support/support.h"

namespace {

const std::string bin = RALLOX_BIN_DIR;

// Open ground (full grip, full steering) with sectors 1..31 laid along the
// path that the compiled-in driver drives on "first" from this start. Past
// the last painted sector the ground is red 0 again, which completes the
// lap: a race of one lap lasts about 300 ticks.
const int start_x = 300, start_y = 290, start_angle = 166;
const int first_sector_tick = 60, ticks_per_sector = 6, sector_radius = 40;

SDL_Surface* make_first_map() {
  SDL_Surface* map = test_support::make_surface(1024, 768);
  test_support::fill_rect(map, 0, 0, 1024, 768, 0, 255, 0);

  car c{};
  c.x = c.old_x = start_x;
  c.y = c.old_y = start_y;
  c.angle = start_angle_radians(start_angle);
  c.w = c.h = car_size;
  driver_state driver;
  const int last_tick = first_sector_tick + 31 * ticks_per_sector - 1;
  std::vector<std::pair<int, int>> path;
  for (int tick = 0; tick <= last_tick; ++tick) {
    move_car(&c, driver_keys(&driver, "first", &c, map), map);
    path.emplace_back(static_cast<int>(c.x), static_cast<int>(c.y));
  }
  // Discs painted from the last tick back to the first, so that each pixel
  // takes the lowest sector near it: along the path the sector under the car
  // rises one at a time.
  for (int tick = last_tick; tick >= first_sector_tick; --tick) {
    const int sector = 1 + (tick - first_sector_tick) / ticks_per_sector;
    const int cx = path[tick].first, cy = path[tick].second;
    for (int dy = -sector_radius; dy <= sector_radius; ++dy)
      for (int dx = -sector_radius; dx <= sector_radius; ++dx)
        if (dx * dx + dy * dy <= sector_radius * sector_radius)
          test_support::fill_rect(map, cx + dx, cy + dy, 1, 1, static_cast<uint8_t>(sector * 8),
                                  255, 0);
  }
  return map;
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Without and with collisions: the bots set off together from the start
// point, so with collisions on they are pushed apart and corrected.
class BotEndToEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(BotEndToEnd, ThreeBotsRaceAndTheNextRaceStarts) {
  SDL_Surface* map = make_first_map();
  test_support::fixture_track t{"first", map, start_x, start_y, start_angle};
  test_support::fixture_dir dir({t});
  SDL_FreeSurface(map);

  test_support::child_process server;
  ASSERT_TRUE(server.start(bin + "/server",
                           {bin + "/server", "e2e", "1", "1", "private", GetParam()}, dir.path()));
  ASSERT_TRUE(server.wait_for_output("go\n", 5000)) << server.out() << server.err();

  std::vector<std::unique_ptr<test_support::child_process>> bots;
  for (int i = 0; i < 3; ++i) {
    bots.push_back(std::make_unique<test_support::child_process>());
    ASSERT_TRUE(
        bots.back()->start(bin + "/bot", {bin + "/bot", "127.0.0.1", "3600", "0"}, dir.path()));
  }
  // The race (about 300 ticks), the finish pause of 5 s, then the next
  // race's "track" with start flag 1.
  ASSERT_TRUE(server.wait_for_output("top 3 : ", 20000)) << server.out() << server.err();
  for (auto& bot : bots) {
    EXPECT_TRUE(bot->wait_for_output(
        "server asked for track : first\nserver asked for track : first\n", 15000))
        << bot->out() << bot->err();
  }
  server.wait_for_output("loading track \"first\"\nloading track \"first\"\n", 2000);
  server.kill();

  for (auto& bot : bots) {
    ::kill(bot->pid(), SIGTERM);
    EXPECT_EQ(bot->wait_exit(3000), 0);
    EXPECT_EQ(bot->out(), "server asked for track : first\nserver asked for track : first\nquit\n");
    EXPECT_EQ(bot->err(), "");
  }

  const std::string& log = server.out();
  EXPECT_EQ(count_of(log, " connected at "), 3) << log;
  EXPECT_EQ(count_of(log, "(pseudo : \"Checkpoint\" bot(0), color : "), 3) << log;
  EXPECT_GE(count_of(log, " : 1 laps\n"), 1) << log;
  for (const char* rank : {"top 1 : \"Checkpoint\" bot(0) - ", "top 2 : \"Checkpoint\" bot(0) - ",
                           "top 3 : \"Checkpoint\" bot(0) - "})
    EXPECT_EQ(count_of(log, rank), 1) << log;
  EXPECT_EQ(count_of(log, "top 4 : "), 0) << log;
  EXPECT_EQ(count_of(log, "top 1 : \"Checkpoint\" bot(0) - 32\n"), 1) << log;
  EXPECT_EQ(count_of(log, "loading track \"first\"\n"), 2) << log;
  EXPECT_EQ(count_of(log, "unsync"), 0) << log;
  EXPECT_EQ(count_of(log, "timeout"), 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Collisions, BotEndToEnd, ::testing::Values("nocol", "col"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

}  // namespace
