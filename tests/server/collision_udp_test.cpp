// The server program with and without collisions over loopback: a car
// image that cannot be read, and players stacked on the start line. These
// tests hold the udp3600 lock.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "tests/support/support.h"

using test_support::child_process;
using test_support::fixture_dir;
using test_support::now_ms;
using test_support::udp_endpoint;

namespace {

const std::string server_path = std::string(RALLOX_BIN_DIR) + "/server";
constexpr uint16_t server_port = 3600;

bool start_server(child_process& p, const fixture_dir& dir, const char* col) {
  return p.start(server_path, {server_path, "col test", "1", "1", "private", col}, dir.path());
}

// Without a car image there are no masks: a server asked for collisions
// stops before its first race; one without them races on.
TEST(ServerCollisionUdp, MissingCarImage) {
  fixture_dir dir({{"strip"}});
  ASSERT_EQ(std::remove(dir.file("sprites/carA.png").c_str()), 0);

  child_process with;
  ASSERT_TRUE(start_server(with, dir, "col"));
  EXPECT_EQ(with.wait_exit(10000), 1);
  EXPECT_EQ(with.out(),
            "server_name : col test\nnb_laps : 1\nnetwork_speed : 1\npublic : 0\ncol : 1\n");
  EXPECT_EQ(with.err().rfind("IMG_Load: ", 0), 0u) << with.err();
  EXPECT_EQ(with.err().find('\n'), with.err().size() - 1) << with.err();

  child_process without;
  ASSERT_TRUE(start_server(without, dir, "nocol"));
  EXPECT_TRUE(without.wait_for_output("loading track \"strip\"\ngo\n", 10000)) << without.out();
  EXPECT_EQ(without.err().rfind("IMG_Load: ", 0), 0u) << without.err();
  EXPECT_EQ(without.wait_exit(0), -1);  // still running
  without.kill();
}

// Two players join a server with collisions on; both are placed on the
// start point, one car on the other. Neither drives: each pass pushes the
// two apart (the fixture car is 24 x 14 pixels, its mask rows 9..22, so
// the overlap lies in the lower half of slot 0's mask and the upper half of
// slot 1's) and corrects both, 3 pixels a tick, until the cars no longer
// overlap. (Players that have sent no keys get no "positions".)
TEST(ServerCollisionUdp, TwoPlayersOnTheStartArePushedApart) {
  SDL_Surface* map = test_support::make_surface(400, 300);
  test_support::fill_rect(map, 0, 0, 400, 300, 0, 255, 0);
  fixture_dir dir({{"open", map, 200, 150, 0}});
  SDL_FreeSurface(map);
  child_process server;
  ASSERT_TRUE(start_server(server, dir, "col"));
  ASSERT_TRUE(server.wait_for_output("go\n", 10000)) << server.out() << server.err();

  udp_endpoint players[2];
  uint8_t buf[packet_capacity];
  uint32_t first_tick[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(players[k].ok());
    const size_t n = build_connect(buf, sizeof buf, k == 0 ? "low" : "high", uint16_t(k));
    ASSERT_TRUE(players[k].send_to(server_port, buf, n));
    const int got = players[k].receive(buf, sizeof buf, 5000);
    track_message track;
    ASSERT_TRUE(got > 0 && parse_track(buf, size_t(got), &track));
    first_tick[k] = track.first_tick;
  }
  // Cars are pushed once their players' keys are replayed: one tick of no
  // key each, which leaves them where they stand.
  for (int k = 0; k < 2; ++k) {
    const size_t n = build_keys(buf, sizeof buf, first_tick[k], 200, 150, "A", 1);
    ASSERT_TRUE(players[k].send_to(server_port, buf, n));
  }

  // What each player is told during the next half second.
  std::vector<collision_message> told[2];
  const int64_t until = now_ms() + 500;
  while (now_ms() < until) {
    for (int k = 0; k < 2; ++k) {
      int got;
      while ((got = players[k].receive(buf, sizeof buf, 0)) > 0) {
        collision_message c;
        if (parse_collision(buf, size_t(got), &c)) told[k].push_back(c);
      }
    }
  }
  server.kill();

  const float y_of[2][3] = {{147, 144, 141}, {153, 156, 159}};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(told[k].size(), 3u) << server.out();
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(told[k][n].x, 200.0f);
      EXPECT_EQ(told[k][n].y, y_of[k][n]);
      EXPECT_EQ(told[k][n].speed, 0.0f);
      EXPECT_EQ(told[k][n].angle, 0.0f);
      if (n > 0) {
        EXPECT_EQ(told[k][n].tick, told[k][n - 1].tick + 1);  // one push a tick
      }
    }
    EXPECT_EQ(told[k][0].tick, told[1 - k][0].tick);  // both in the same passes
  }
  EXPECT_EQ(server.out().find("unsync"), std::string::npos) << server.out();
}

}  // namespace
