// The public announcement: in memory, the exact request bytes, the log lines
// around it, a private server that never announces, and a list that refuses
// the connection, is not found or takes only part of the request; over the
// SDL_net seam, the request to a real TCP listener on 127.0.0.1 port 80 and
// a list host that is not listening or unknown. These tests hold the tcp80
// lock.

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

std::string request(const std::string& host, const std::string& name, int clients,
                    int port = 3600) {
  return "POST /rallox/announce.php HTTP/1.0\n"
         "Host: " +
         host +
         "\n"
         "User-Agent: rallox dedicated server 0.7\n"
         "Content-Type: application/x-www-form-urlencoded\n"
         "Content-Length: 99999\n"
         "\n"
         "version=0.7&port=" +
         std::to_string(port) + "&name=" + name + "&clients=" + std::to_string(clients) + "\n";
}

class ServerAnnounce : public ::testing::Test {
 protected:
  void SetUp() override { setenv("RALLOX_LIST_HOST", "list.example", 1); }
  void TearDown() override { unsetenv("RALLOX_LIST_HOST"); }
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
  memory_server m({"first"}, {dir.file("tracks/first_function.png")});
  m.net.request_answer = stream_sent;
  m.s.server_name = c.name;
  m.s.public_ = -1;  // "public" sorts before "private"
  for (int i = 0; i < c.players; ++i) m.join("p" + std::to_string(i), 1, 5000 + i);

  ASSERT_EQ(race_start(&m.s), 0);
  ASSERT_EQ(m.net.requests.size(), 1u);  // one request per race
  EXPECT_EQ(m.net.requests[0].host, "list.example");
  EXPECT_EQ(m.net.requests[0].port, 80);
  EXPECT_EQ(m.net.requests[0].bytes, request("list.example", c.name, c.players));
  EXPECT_EQ(m.log().substr(m.log().find("announcing")),
            "announcing server... done\nloading track \"first\"\n");
  EXPECT_EQ(m.errors(), "");
}

// A server on another port than 3600 announces the one it listens on.
TEST_F(ServerAnnounce, NamesThePortTheServerListensOn) {
  memory_server m({"first"}, {dir.file("tracks/first_function.png")});
  m.net.request_answer = stream_sent;
  m.s.server_name = "second";
  m.s.public_ = -1;
  for (const uint16_t port : {uint16_t{3601}, uint16_t{1}, uint16_t{65535}}) {
    m.net.requests.clear();
    m.s.port = port;
    announce(&m.s, "second", 2);
    ASSERT_EQ(m.net.requests.size(), 1u);
    EXPECT_EQ(m.net.requests[0].bytes, request("list.example", "second", 2, port));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ServerAnnounceBytes,
    ::testing::Values(announce_case{"Plain", "plain", 0},
                      announce_case{"Marks", "my & =server= &clients=7", 0},
                      announce_case{"MarksFive", "my & =server= &clients=7", 5},
                      announce_case{"EmptyFull", "", 32},
                      announce_case{"HighBytes", "\xe9t\xe9 \x01", 1}),
    [](const ::testing::TestParamInfo<announce_case>& i) { return std::string(i.param.label); });

TEST_F(ServerAnnounce, EveryRaceOfAPublicServerAnnouncesOnceBeforeLoadingItsTrack) {
  memory_server m({"first"}, {dir.file("tracks/first_function.png")});
  m.net.request_answer = stream_sent;
  m.s.public_ = 1;
  m.s.nb_laps = 0;  // each race ends in its first tick
  m.join("a", 1, 5000);
  for (int race = 0; race < 3; ++race) {
    if (race == 2) m.join("late", 1, 5001);
    ASSERT_EQ(m.run_race(), 0);
    ASSERT_EQ(m.net.requests.size(), static_cast<size_t>(race + 1));
    EXPECT_EQ(m.net.requests[race].bytes, request("list.example", "test", race == 2 ? 2 : 1));
  }
  const std::string log = m.log();
  EXPECT_EQ(log.substr(log.rfind("announcing")),
            "announcing server... done\nloading track \"first\"\ngo\n"
            "top 1 : a - 0\ntop 2 : late - 0\n");
}

TEST_F(ServerAnnounce, APrivateServerNeverAnnounces) {
  memory_server m({"first"}, {dir.file("tracks/first_function.png")});
  m.s.public_ = 0;
  m.step();
  EXPECT_TRUE(m.net.requests.empty());
  EXPECT_EQ(m.log(), "loading track \"first\"\ngo\n");
}

struct failure_case {
  stream_result answer;
  const char* line;
};

// The list unreachable: the line stays open and the next line of the log
// continues it; one error line; the race starts as usual.
TEST_F(ServerAnnounce, AFailedAnnouncementIsReportedAndTheRaceStarts) {
  for (const failure_case& c : {failure_case{stream_refused, "SDLNet_TCP_Open: in memory\n"},
                                failure_case{stream_unresolved, "SDLNet_ResolveHost: in memory\n"},
                                failure_case{stream_short, "SDLNet_TCP_Send: in memory\n"}}) {
    memory_server m({"first"}, {dir.file("tracks/first_function.png")});
    m.net.request_answer = c.answer;
    m.s.public_ = 1;
    m.step();
    EXPECT_EQ(m.net.requests.size(), 1u);
    EXPECT_EQ(m.errors(), c.line);
    EXPECT_EQ(m.s.stage, server_racing);
    EXPECT_EQ(m.log(), "announcing server... loading track \"first\"\ngo\n");
  }
}

// The seam of the program itself (its requests over SDL_net TCP), on loopback.
class ServerAnnounceTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDLNet_Init(), 0);
    setenv("RALLOX_LIST_HOST", "127.0.0.1", 1);
    m.s.io = datagram_socket_io(&m.s.udpsock);
  }
  void TearDown() override {
    unsetenv("RALLOX_LIST_HOST");
    SDLNet_Quit();
  }
  memory_server m;
};

TEST_F(ServerAnnounceTcp, TheRequestArrivesWholeAndTheConnectionIsClosed) {
  tcp_listener list(80);
  ASSERT_TRUE(list.ok());
  announce(&m.s, "my & =server=", 3);
  const int fd = list.accept_one(2000);
  ASSERT_GE(fd, 0);
  // The server has closed its end: everything is waiting, then the end.
  EXPECT_EQ(read_until_close(fd, 2000), request("127.0.0.1", "my & =server=", 3));
  close(fd);
  EXPECT_EQ(list.accept_one(0), -1);
  EXPECT_EQ(m.log(), "announcing server... done\n");
  EXPECT_EQ(m.errors(), "");
}

TEST_F(ServerAnnounceTcp, TheDefaultHostIsLocalhost) {
  unsetenv("RALLOX_LIST_HOST");
  tcp_listener list(80);
  ASSERT_TRUE(list.ok());
  announce(&m.s, "x", 2);
  const int fd = list.accept_one(2000);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_until_close(fd, 2000), request("localhost", "x", 2));
  close(fd);
  EXPECT_EQ(m.log(), "announcing server... done\n");
}

TEST_F(ServerAnnounceTcp, NoListenerIsAFailedConnection) {
  announce(&m.s, "x", 0);
  EXPECT_EQ(m.log(), "announcing server... ");
  EXPECT_EQ(m.errors().rfind("SDLNet_TCP_Open: ", 0), 0u) << m.errors();
  EXPECT_EQ(m.errors().find('\n'), m.errors().size() - 1);
}

TEST_F(ServerAnnounceTcp, AnUnknownHostIsReported) {
  setenv("RALLOX_LIST_HOST", "no-such-list.invalid", 1);
  announce(&m.s, "x", 0);
  EXPECT_EQ(m.log(), "announcing server... ");
  EXPECT_EQ(m.errors().rfind("SDLNet_ResolveHost: ", 0), 0u) << m.errors();
}

}  // namespace
