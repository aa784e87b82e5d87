// The server program's announcements over TCP port 80 (the tcp80 lock): the
// port it names, and heartbeats that never hold up its ticks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "protocol/protocol.h"
#include "tests/support/support.h"

using test_support::fixture_dir;

namespace {

// RALLOX_PORT: the server listens on that port and announces it; 0 takes
// a free one and announces the one it got; a bad value is named.
TEST(ServerAnnounceProgram, AnnouncesThePortItListensOn) {
  fixture_dir dir({{"strip"}});
  test_support::tcp_listener list(80);
  ASSERT_TRUE(list.ok());
  const std::string server = std::string(RALLOX_BIN_DIR) + "/server";
  for (const std::string port : {"3602", "0"}) {
    SCOPED_TRACE(port);
    test_support::child_process p;
    test_support::start_options options;
    options.env = {"RALLOX_LIST_HOST=127.0.0.1", "RALLOX_PORT=" + port};
    ASSERT_TRUE(p.start(server, {server, "pub", "1", "1", "public", "nocol"}, dir.path(), options));
    const int fd = list.accept_one(10000);
    ASSERT_GE(fd, 0) << p.out() << p.err();
    const std::string request = test_support::read_until_close(fd, 2000);
    close(fd);
    const size_t at = request.find("version=0.7&port=");
    ASSERT_NE(at, std::string::npos) << request;
    const int announced = std::atoi(request.c_str() + at + 17);
    if (port == "0") {
      EXPECT_GT(announced, 0);
      EXPECT_NE(announced, 3600);
    } else {
      EXPECT_EQ(announced, 3602);
    }
    // The server answers on the port it announced.
    test_support::udp_endpoint player;
    ASSERT_TRUE(player.ok());
    uint8_t buf[packet_capacity];
    const size_t n = build_connect(buf, sizeof buf, "tester", 3);
    ASSERT_TRUE(player.send_to(static_cast<uint16_t>(announced), buf, n));
    EXPECT_TRUE(player.receive(buf, sizeof buf, 3000) > 0) << p.out();
    p.kill();
  }
  for (const char* bad : {"-1", "65536", "http", "36 00"}) {
    test_support::child_process p;
    test_support::start_options options;
    options.env = {std::string("RALLOX_PORT=") + bad};
    ASSERT_TRUE(p.start(server, {server, "pub", "1", "1", "public", "nocol"}, dir.path(), options));
    EXPECT_EQ(p.wait_exit(5000), 1) << bad;
    EXPECT_EQ(p.err(), std::string("RALLOX_PORT '") + bad + "' is not a port from 0 to 65535\n");
  }
}

// A public server whose list stops answering mid-race (its SYNs dropped, as
// behind a black hole): heartbeats every second wait for the list on their
// workers while the ticks go on at their rate, measured by a player that
// joins and is dropped 501 ticks later; SIGTERM still ends the server at once.
TEST(ServerHeartbeatProgram, ABlackHoledListHoldsUpNoTick) {
  if (system("nft -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no nft";
  fixture_dir dir({{"strip"}});
  test_support::tcp_listener list(80);
  ASSERT_TRUE(list.ok());
  const std::string server = std::string(RALLOX_BIN_DIR) + "/server";
  test_support::child_process p;
  test_support::start_options options;
  options.env = {"RALLOX_LIST_HOST=127.0.0.1", "RALLOX_PORT=3603", "RALLOX_HEARTBEAT=1"};
  ASSERT_TRUE(p.start(server, {server, "pub", "1", "1", "public", "nocol"}, dir.path(), options));
  const int fd = list.accept_one(10000);
  ASSERT_GE(fd, 0) << p.out() << p.err();
  close(fd);
  ASSERT_TRUE(p.wait_for_output("go\n", 5000)) << p.out();
  // From now on nothing reaches port 80.
  ASSERT_EQ(system("nft add table ip rallox_black_hole && "
                   "nft add chain ip rallox_black_hole out "
                   "'{ type filter hook output priority 0; }' && "
                   "nft add rule ip rallox_black_hole out tcp dport 80 drop"),
            0);
  usleep(1500 * 1000);  // the first heartbeats are under way

  test_support::udp_endpoint player;
  ASSERT_TRUE(player.ok());
  uint8_t buf[packet_capacity];
  const size_t n = build_connect(buf, sizeof buf, "waits", 3);
  ASSERT_TRUE(player.send_to(3603, buf, n));
  ASSERT_TRUE(p.wait_for_output("client 0 connected at ", 3000)) << p.out();
  const int64_t joined = test_support::now_ms();
  ASSERT_TRUE(p.wait_for_output("client 0 timeout at ", 20000)) << p.out();
  const int64_t dropped = test_support::now_ms();
  const std::string out = p.out();
  const int from = std::atoi(out.c_str() + out.find("client 0 connected at ") + 22);
  const int to = std::atoi(out.c_str() + out.find("client 0 timeout at ") + 20);
  const double ticks_per_s = (to - from) * 1000.0 / static_cast<double>(dropped - joined);
  std::printf("ticks per second while heartbeats wait for a black-holed list: %.1f (%d ticks)\n",
              ticks_per_s, to - from);
  EXPECT_GT(ticks_per_s, 100.0);  // about 140 at 7 ms a tick; a blocking heartbeat: under 1

  const int64_t asked = test_support::now_ms();
  p.signal(15);
  EXPECT_EQ(p.wait_exit(5000), 0) << p.err();
  EXPECT_LT(test_support::now_ms() - asked, 2000);
  EXPECT_EQ(system("nft delete table ip rallox_black_hole"), 0);
}

}  // namespace
