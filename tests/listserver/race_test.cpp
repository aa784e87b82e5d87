// A real race server started public with RALLOX_LIST_HOST=127.0.0.1 and the
// list on port 80: the first race start lists it with its name, address and
// players; a restart of the list keeps it; a player joining ends the race
// (no laps to drive) and the next race start announces one player; once the
// race server is gone the entry expires. Binds TCP port 80 and UDP port
// 3600.

#include <gtest/gtest.h>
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

}  // namespace
