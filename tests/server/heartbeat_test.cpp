// Heartbeats in memory: a public server waiting for players announces
// itself again while its race goes on, with the race start's bytes; a
// heartbeat whose list never answers holds up no step and is given up.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/server/harness.h"
#include "tests/support/support.h"

using test_support::fixture_dir;

namespace {

class ServerHeartbeat : public ::testing::Test {
 protected:
  void SetUp() override { setenv("RALLOX_LIST_HOST", "list.example", 1); }
  void TearDown() override {
    unsetenv("RALLOX_LIST_HOST");
    // No worker may outlive the test's server.
    while (heartbeats_in_flight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fixture_dir dir{{{"first"}}};
};

void wait_for_workers() {
  for (int i = 0; i < 5000 && heartbeats_in_flight() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(ServerHeartbeat, AnIdlePublicServerAnnouncesItselfAgainWhileItsRaceGoesOn) {
  memory_server m({"first"}, {dir.file("tracks/first_function.png")});
  m.net.request_answer = stream_sent;
  m.s.server_name = "idle";
  m.s.public_ = -1;
  m.s.heartbeat_ms = 1000;
  m.step();  // the race start: its announcement, and no one to wait for
  ASSERT_EQ(m.s.stage, server_racing);
  ASSERT_EQ(m.net.requests.size(), 1u);
  const uint64_t start = m.s.now_ms;
  while (m.s.now_ms - start < 3500) {
    m.step();
    wait_for_workers();  // so that the harness's list of requests is read alone
  }
  ASSERT_EQ(m.net.requests.size(), 4u);  // at 1, 2 and 3 s
  for (const auto& r : m.net.requests) {
    EXPECT_EQ(r.bytes, m.net.requests[0].bytes);
    EXPECT_EQ(r.port, 80);
  }
  EXPECT_NE(m.net.requests[0].bytes.find("version=0.7&port=3600&name=idle&clients=0\n"),
            std::string::npos);
  // The log is the race start's alone; nothing went wrong.
  EXPECT_EQ(m.log(), "announcing server... done\nloading track \"first\"\ngo\n");
  EXPECT_EQ(m.errors(), "");
}

TEST_F(ServerHeartbeat, PrivateServersAndAHeartbeatOfZeroNeverAnnounceMidRace) {
  for (const int public_ : {0, -1}) {
    memory_server m({"first"}, {dir.file("tracks/first_function.png")});
    m.net.request_answer = stream_sent;
    m.s.public_ = public_;
    m.s.heartbeat_ms = public_ ? 0 : 1000;
    m.step();
    const size_t at_start = m.net.requests.size();
    const uint64_t start = m.s.now_ms;
    while (m.s.now_ms - start < 3000) m.step();
    EXPECT_EQ(heartbeats_in_flight(), 0);
    EXPECT_EQ(m.net.requests.size(), at_start);
  }
}

// A list that takes the connection and never lets go: the worker waits, the
// steps do not.
std::atomic<bool> let_go{false};
std::atomic<int> hanging{0};
stream_result hang(void*, const char*, uint16_t, const char*, size_t, char* error, size_t size) {
  ++hanging;
  while (!let_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::snprintf(error, size, "let go");
  return stream_refused;
}

double wall_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
}

TEST_F(ServerHeartbeat, AHeartbeatThatNeverEndsHoldsUpNoTickAndIsGivenUp) {
  memory_server m({"first"}, {dir.file("tracks/first_function.png")});
  m.net.request_answer = stream_sent;
  m.s.public_ = -1;
  m.s.heartbeat_ms = 2000;
  m.step();
  ASSERT_EQ(m.s.stage, server_racing);
  m.s.io.send_request = hang;
  let_go = false;
  hanging = 0;

  // 14 s of the race, tick by tick: heartbeats at 2 s (given up at 12 s)
  // and at 12 s, both still waiting for the list at the end.
  const int32_t first_tick = m.s.tick;
  const uint64_t start = m.s.now_ms;
  double slowest = 0;
  while (m.s.now_ms - start < 14000) {
    const double before = wall_ms();
    m.step();
    slowest = std::max(slowest, wall_ms() - before);
  }
  // The workers may only now come to their call.
  for (int i = 0; i < 2000 && hanging < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(hanging.load(), 2);
  EXPECT_EQ(heartbeats_in_flight(), 2);
  EXPECT_EQ(m.s.tick - first_tick, 2000);  // one tick every 7 ms, none missed
  EXPECT_LT(slowest, 50.0);                // no step waited for the list
  EXPECT_EQ(m.errors(), "heartbeat: no answer from list.example within 10 s, given up\n");
  let_go = true;
  wait_for_workers();
  EXPECT_EQ(heartbeats_in_flight(), 0);
  // The one under way ends with its failure at the next step.
  m.step();
  EXPECT_EQ(m.errors(),
            "heartbeat: no answer from list.example within 10 s, given up\n"
            "heartbeat: SDLNet_TCP_Open: let go\n");
}

}  // namespace
