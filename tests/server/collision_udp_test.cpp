// The server program with and without collisions over loopback: a car
// image that cannot be read, and players stacked on the start line. These
// tests hold the udp3600 lock.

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

}  // namespace
