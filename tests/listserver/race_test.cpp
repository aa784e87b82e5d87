// A real race server started public with RALLOX_LIST_HOST=127.0.0.1 and the
// list on port 80: the first race start lists it with its name, address and
// players; a restart of the list keeps it; a player joining ends the race
// (no laps to drive) and the next race start announces one player; once the
// race server is gone the entry expires. A server that nobody joins stays
// listed by its heartbeats. Binds TCP port 80 and UDP port 3600.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "protocol/protocol.h"
#include "tests/listserver/helpers.h"
#include "tests/support/support.h"

using namespace list_test;
using test_support::child_process;
using test_support::fixture_dir;

namespace {

// Pumps the child's output until `needle` has appeared `times` times.
bool wait_for_count(child_process& p, const std::string& needle, size_t times, int timeout_ms) {
  const int64_t end = test_support::now_ms() + timeout_ms;
  while (count_of(p.out(), needle) < times) {
    if (test_support::now_ms() >= end) return false;
    p.wait_for_output("\x01 not in any log", 50);
  }
  return true;
}

TEST(ListRace, APublicRaceServerIsListedKeptAndExpired) {
  fixture_dir dir({{"strip"}});
  const std::string name = "race & = server";
  const std::string listed_none = "127.0.0.1 3600 0 " + name + "\n";
  const std::string listed_one = "127.0.0.1 3600 1 " + name + "\n";

  auto list = std::make_unique<child_process>();
  ASSERT_TRUE(start_list(*list, dir, 80, {"--expire", "3"})) << list->err();

  setenv("RALLOX_LIST_HOST", "127.0.0.1", 1);
  child_process server;
  const std::string server_path = std::string(RALLOX_BIN_DIR) + "/server";
  const bool started =
      server.start(server_path, {server_path, name, "0", "1", "public", "nocol"}, dir.path());
  unsetenv("RALLOX_LIST_HOST");
  ASSERT_TRUE(started);
  ASSERT_TRUE(
      server.wait_for_output("announcing server... done\nloading track \"strip\"\ngo\n", 10000))
      << server.out() << server.err();
  EXPECT_TRUE(wait_for_body(80, "/servers.txt", listed_none, 3000)) << list->out();

  // The list restarts; the entry is still there.
  EXPECT_EQ(stop_list(*list), 0);
  list = std::make_unique<child_process>();
  ASSERT_TRUE(start_list(*list, dir, 80, {"--expire", "3"})) << list->err();
  EXPECT_EQ(body_of(get(80, "/servers.txt")), listed_none);

  // A player ends the race at once; the next race start comes after the
  // finish pause and announces it.
  test_support::udp_endpoint player;
  ASSERT_TRUE(player.ok());
  uint8_t buf[packet_capacity];
  const size_t n = build_connect(buf, sizeof buf, "tester", 3);
  ASSERT_TRUE(player.send_to(3600, buf, n));
  ASSERT_TRUE(wait_for_count(server, "announcing server... done\n", 2, 10000))
      << server.out() << server.err();
  EXPECT_TRUE(wait_for_body(80, "/servers.txt", listed_one, 3000)) << list->out();
  const std::string json = body_of(get(80, "/servers.json"));
  EXPECT_NE(json.find("\"players\":1,\"max_players\":32,\"most_players\":1,"), std::string::npos)
      << json;
  EXPECT_EQ(server.err(), "");

  // Without announcements the entry leaves the list after --expire.
  server.kill();
  EXPECT_TRUE(wait_for_body(80, "/servers.txt", "", 6000));
  EXPECT_TRUE(list->wait_for_output("expired 127.0.0.1 3600 \"" + name + "\"\n", 3000))
      << list->out();
  EXPECT_EQ(stop_list(*list), 0);
}

// Nobody joins, so the race never ends and there is no race start to
// announce: the heartbeats (every 2 s) keep the entry on a list whose entries
// expire after 3 s, through four expiries.
TEST(ListRace, AnIdlePublicServerStaysListedOverSeveralExpiries) {
  fixture_dir dir({{"strip"}});
  const std::string listed = "127.0.0.1 3600 0 idle\n";
  child_process list;
  ASSERT_TRUE(start_list(list, dir, 80, {"--expire", "3"})) << list.err();

  child_process server;
  const std::string server_path = std::string(RALLOX_BIN_DIR) + "/server";
  ASSERT_TRUE(server.start(server_path, {server_path, "idle", "1", "1", "public", "nocol"},
                           dir.path(), {{"RALLOX_LIST_HOST=127.0.0.1", "RALLOX_HEARTBEAT=2"}}));
  ASSERT_TRUE(server.wait_for_output("go\n", 10000)) << server.out() << server.err();
  ASSERT_TRUE(wait_for_body(80, "/servers.txt", listed, 3000)) << list.out();

  const int64_t end = test_support::now_ms() + 12000;
  int looks = 0;
  int missing = 0;
  while (test_support::now_ms() < end) {
    if (body_of(get(80, "/servers.txt")) != listed) ++missing;
    ++looks;
    list.wait_for_output("\x01 not in any log", 200);
  }
  EXPECT_GE(looks, 20);
  EXPECT_EQ(missing, 0) << list.out();
  // Five heartbeats or more, every one taken; none expired.
  EXPECT_GE(count_of(list.out(), "announce 127.0.0.1 3600 0 players \"idle\""), 6u) << list.out();
  EXPECT_EQ(count_of(list.out(), "expired "), 0u) << list.out();
  EXPECT_EQ(count_of(list.out(), "refused "), 0u) << list.out();
  // Only the race start's lines after the settings.
  const std::string started = "col : 0\nannouncing server... done\nloading track \"strip\"\ngo\n";
  EXPECT_EQ(server.out().substr(server.out().find("col : ")), started);
  EXPECT_EQ(server.err(), "");
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(3000), 0);
  EXPECT_EQ(stop_list(list), 0);
}

}  // namespace
