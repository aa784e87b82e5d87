// The server program started public: the announcement's place in its log.
// Binds UDP port 3600 and TCP port 80 (the udp3600 and tcp80 locks).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "protocol/protocol.h"
#include "tests/support/support.h"

using test_support::fixture_dir;

namespace {

// The real program: public, with a list host that does not resolve, it says so
// before every race and races all the same.
TEST(ServerAnnounceProgram, UnknownListHostDoesNotStopTheRace) {
  fixture_dir dir({{"strip"}});
  test_support::child_process p;
  setenv("RALLOX_LIST_HOST", "no-such-list.invalid", 1);
  const std::string server = std::string(RALLOX_BIN_DIR) + "/server";
  const bool started = p.start(server, {server, "pub", "1", "1", "public", "nocol"}, dir.path());
  unsetenv("RALLOX_LIST_HOST");
  ASSERT_TRUE(started);
  ASSERT_TRUE(p.wait_for_output("go\n", 10000)) << p.out() << p.err();
  EXPECT_EQ(p.out(),
            "server_name : pub\nnb_laps : 1\nnetwork_speed : 1\npublic : -1\ncol : 0\n"
            "announcing server... loading track \"strip\"\ngo\n");
  EXPECT_EQ(p.err().rfind("SDLNet_ResolveHost: ", 0), 0u) << p.err();
  p.kill();
}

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

}  // namespace
