// The server program started public: the announcement's place in its log.
// Binds UDP port 3600 (the udp3600 lock).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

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

}  // namespace
