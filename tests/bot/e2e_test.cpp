// End to end over loopback, the one smoke test of the real programs: a
// server and three bots race one race on a fixture track and start the
// next. The same field runs in memory, under link faults and for many
// races, in field_test.cpp.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/bot/first_map.h"
#include "tests/support/support.h"

namespace {

const std::string bin = RALLOX_BIN_DIR;

using first_map::start_angle;
using first_map::start_x;
using first_map::start_y;

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Without and with collisions: the bots set off together from the start
// point, so with collisions on they are pushed apart and corrected.
class BotEndToEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(BotEndToEnd, ThreeBotsRaceAndTheNextRaceStarts) {
  SDL_Surface* map = first_map::make();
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
    bot->signal(SIGTERM);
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
