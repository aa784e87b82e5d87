// The public announcement against a real TCP listener on 127.0.0.1 port 80:
// the exact request bytes, the log lines around it, a private server that
// never connects, and an unreachable or unknown list host. These tests hold
// the tcp80 lock.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/server/harness.h"
#include "tests/support/support.h"

using test_support::fixture_dir;
using test_support::read_until_close;
using test_support::tcp_listener;

namespace {

// Builds the exact bytes a listener should receive. The name is pasted in unescaped, so the name
// "my & =server= &clients=7" with 5 players ends in "name=my & =server= &clients=7&clients=5".
// Lines end in a bare newline and Content-Length is a constant, whatever the body's size.
std::string request(const std::string& host, const std::string& name, int clients) {
  return "POST /rallox/announce.php HTTP/1.0\n"
         "Host: " +
         host +
         "\n"
         "User-Agent: rallox dedicated server 0.7\n"
         "Content-Type: application/x-www-form-urlencoded\n"
         "Content-Length: 99999\n"
         "\n"
         "version=0.7&port=3600&name=" +
         name + "&clients=" + std::to_string(clients) + "\n";
}

// Points the announcement at the loopback address for each test. The variable belongs to the whole
// process, so TearDown removes it before another test can inherit it.
class ServerAnnounce : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDLNet_Init(), 0);
    setenv("RALLOX_LIST_HOST", "127.0.0.1", 1);
  }
  void TearDown() override {
    unsetenv("RALLOX_LIST_HOST");
    SDLNet_Quit();
  }
  fixture_dir dir{{{"first"}}};
};

// The label becomes the test's name suffix, so it must be unique and alphanumeric; the server name
// under test may hold any bytes.
struct announce_case {
  const char* label;
  const char* name;
  int players;
};

// Kept apart from the plain fixture because a parameterized fixture cannot be used with TEST_F.
class ServerAnnounceBytes : public ServerAnnounce,
                            public ::testing::WithParamInterface<announce_case> {};

TEST_P(ServerAnnounceBytes, RaceStartSendsTheRequestByteForByte) {
  const announce_case& c = GetParam();
  tcp_listener list(80);
  ASSERT_TRUE(list.ok());
  memory_server m({"first"}, {dir.file("tracks/first_function.png")});
  m.s.server_name = c.name;
  m.s.public_ = -1;  // "public" sorts before "private"
  // Each player gets a port of its own, so the slots filled add up to the client count in the
  // request.
  for (int i = 0; i < c.players; ++i) m.join("p" + std::to_string(i), 1, 5000 + i);

  // The listener is already open, so the connection can complete and wait in its backlog until
  // accept_one is called on this same thread.
  ASSERT_EQ(race_start(&m.s), 0);
  const int fd = list.accept_one(2000);
  ASSERT_GE(fd, 0);
  // The server has closed its end: everything is waiting, then the end.
  EXPECT_EQ(read_until_close(fd, 2000), request("127.0.0.1", c.name, c.players));
  close(fd);
  // Cuts off whatever the joins logged before the announcement.
  EXPECT_EQ(m.log().substr(m.log().find("announcing")),
            "announcing server... done\nloading track \"first\"\ngo\n");
  EXPECT_EQ(m.errors(), "");
  EXPECT_EQ(list.accept_one(0), -1);  // one connection per race
}

INSTANTIATE_TEST_SUITE_P(
    Names, ServerAnnounceBytes,
    ::testing::Values(announce_case{"Plain", "plain", 0},
                      announce_case{"Marks", "my & =server= &clients=7", 0},
                      announce_case{"MarksFive", "my & =server= &clients=7", 5},
                      announce_case{"EmptyFull", "", 32},
                      announce_case{"HighBytes", "\xe9t\xe9 \x01", 1}),
    [](const ::testing::TestParamInfo<announce_case>& i) { return std::string(i.param.label); });

TEST_F(ServerAnnounce, EveryRaceOfAPublicServerAnnouncesOnce) {
  tcp_listener list(80);
  ASSERT_TRUE(list.ok());
  memory_server m({"first"}, {dir.file("tracks/first_function.png")});
  m.s.public_ = 1;
  for (int race = 0; race < 3; ++race) {
    // Joining before the third start makes the count go 0, 0, 1, so the number is taken afresh for
    // each race.
    if (race == 2) m.join("late", 1, 5000);
    ASSERT_EQ(race_start(&m.s), 0);
    const int fd = list.accept_one(2000);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_until_close(fd, 2000), request("127.0.0.1", "test", race == 2 ? 1 : 0));
    close(fd);
    race_finish(&m.s);
  }
  EXPECT_EQ(list.accept_one(0), -1);
}

TEST_F(ServerAnnounce, TheDefaultHostIsLocalhost) {
  unsetenv("RALLOX_LIST_HOST");
  tcp_listener list(80);
  ASSERT_TRUE(list.ok());
  memory_server m;
  // Called directly, without a race: name and count come from the arguments, and no track line
  // follows in the log.
  announce(&m.s, "x", 2);
  const int fd = list.accept_one(2000);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_until_close(fd, 2000), request("localhost", "x", 2));
  close(fd);
  EXPECT_EQ(m.log(), "announcing server... done\n");
}

TEST_F(ServerAnnounce, APrivateServerNeverConnects) {
  tcp_listener list(80);
  ASSERT_TRUE(list.ok());
  memory_server m({"first"}, {dir.file("tracks/first_function.png")});
  m.s.public_ = 0;
  ASSERT_EQ(race_start(&m.s), 0);
  // Waits 300 ms rather than 0, to catch a connection that arrives late.
  EXPECT_EQ(list.accept_one(300), -1);
  EXPECT_EQ(m.log(), "loading track \"first\"\ngo\n");
}

// With no listener on port 80 the connection is refused. "done" and its newline are never logged,
// so the track line continues the same line.
TEST_F(ServerAnnounce, NoListenerLeavesTheLineOpenAndTheRaceStarts) {
  memory_server m({"first"}, {dir.file("tracks/first_function.png")});
  m.s.public_ = 1;
  ASSERT_EQ(race_start(&m.s), 0);
  EXPECT_EQ(m.log(), "announcing server... loading track \"first\"\ngo\n");
  EXPECT_EQ(m.errors().rfind("SDLNet_TCP_Open: ", 0), 0u) << m.errors();
  // The first newline is also the last character: exactly one error line.
  EXPECT_EQ(m.errors().find('\n'), m.errors().size() - 1);
}

TEST_F(ServerAnnounce, AnUnknownHostIsReportedAndTheRaceStarts) {
  // Names under .invalid are reserved never to resolve, so this fails at the lookup, before any
  // connection is tried.
  setenv("RALLOX_LIST_HOST", "no-such-list.invalid", 1);
  memory_server m({"first"}, {dir.file("tracks/first_function.png")});
  m.s.public_ = 1;
  ASSERT_EQ(race_start(&m.s), 0);
  EXPECT_EQ(m.log(), "announcing server... loading track \"first\"\ngo\n");
  EXPECT_EQ(m.errors().rfind("SDLNet_ResolveHost: ", 0), 0u) << m.errors();
}

}  // namespace
