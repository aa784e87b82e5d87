// The bot as a process: command line, the silent server, a stand-in server
// on a free local port, and the signals.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "tests/support/support.h"

namespace {

const std::string bot_path = std::string(RALLOX_BIN_DIR) + "/bot";

// The fixture folder is shared by the suite, while each test gets its own child process in bot.
class BotProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test_support::fixture_dir({test_support::fixture_track{"first"}});
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  bool start(const std::vector<std::string>& args) {
    // The program's path goes first as argv[0]; the usage test expects to see it in the output.
    std::vector<std::string> argv = {bot_path};
    argv.insert(argv.end(), args.begin(), args.end());
    return bot.start(bot_path, argv, dir->path());
  }
  // Waits for the bot's "connect" on the stand-in server; returns its port.
  uint16_t expect_connect(test_support::udp_endpoint& server, std::string* name) {
    uint8_t data[packet_capacity];
    uint16_t from = 0;
    const int size = server.receive(data, sizeof data, 3000, &from);
    EXPECT_GT(size, 0);
    connect_message m{};
    // The size is checked before the cast, since a negative one would turn into a huge length. A
    // failure is recorded and 0 returned, because gtest's ASSERT macros need a function that
    // returns void.
    if (size <= 0 || !parse_connect(data, static_cast<size_t>(size), &m)) {
      ADD_FAILURE() << "no connect";
      return 0;
    }
    *name = std::string(m.name, m.name_length);
    EXPECT_LT(m.color, 16);
    return from;
  }
  void send_track(test_support::udp_endpoint& server, uint16_t to, const char* name,
                  uint8_t start) {
    uint8_t data[packet_capacity];
    // The 0 before the last argument is the race's first tick; RacesAgainstStandInServer passes
    // 777 there and gets it back in the keys.
    const size_t size = build_track(data, sizeof data, start, name, 0, 1);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(server.send_to(to, data, size));
  }

  static test_support::fixture_dir* dir;
  test_support::child_process bot;
};

test_support::fixture_dir* BotProcess::dir = nullptr;

const char* const usage =
    "  host   : host or ip of the server to connect to\n"
    "  port   : port number of the server to connect to\n"
    "  random : frequency of random moves (0 = no random moves, 1 = only random, 1000 = 1/1000 "
    "random moves)\n";

TEST_F(BotProcess, WrongArgumentCountPrintsUsage) {
  // One argument too few and one too many; the bot takes exactly three.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"127.0.0.1", "3600"},
        std::vector<std::string>{"127.0.0.1", "3600", "0", "extra"}}) {
    test_support::child_process p;
    std::vector<std::string> argv = {bot_path};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(p.start(bot_path, argv, dir->path()));
    EXPECT_EQ(p.wait_exit(5000), 1);
    EXPECT_EQ(p.err(), "Usage : " + bot_path + " host port random\n" + usage);
    EXPECT_EQ(p.out(), "");
  }
}

// Slow: the wait outlasts the server's longest silence and a lossy link's
// lost connects (16 s).
using BotProcessSlow = BotProcess;
TEST_F(BotProcessSlow, SilentServerQuitsOnceLongerSilentThanAServerEverIs) {
  // A bound port that never answers: the "connect" comes once a second.
  test_support::udp_endpoint server;
  ASSERT_TRUE(server.ok());
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(start({"127.0.0.1", std::to_string(server.port()), "0"}));
  // The wait is counted in the pauses the bot takes, and on a busy machine
  // each pause oversleeps: the clock only bounds it from below, and from
  // above as a bot that never quits. How long it waited in its own count
  // shows in the "connect"s below, one a second.
  EXPECT_EQ(bot.wait_exit(60000), 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(seconds, 16.0);
  EXPECT_LT(seconds, 60.0);
  EXPECT_EQ(bot.out(), "quit\n");
  EXPECT_EQ(bot.err(), "");
  int connects = 0;
  uint8_t data[packet_capacity];
  uint16_t from = 0;
  connect_message m{};
  for (int size; (size = server.receive(data, sizeof data, 0, &from)) > 0;)
    connects += parse_connect(data, static_cast<size_t>(size), &m);
  EXPECT_GE(connects, 15);
  EXPECT_LE(connects, 17);
}

TEST_F(BotProcess, NameFromRandomArgumentAndPortLow16Bits) {
  test_support::udp_endpoint server;
  ASSERT_TRUE(server.ok());
  // 65536 more than the port: only the low 16 bits count. "abc" reads as 0.
  ASSERT_TRUE(start({"localhost", std::to_string(server.port() + 65536), "abc"}));
  std::string name;
  const uint16_t port = expect_connect(server, &name);
  EXPECT_EQ(name, "\"Checkpoint\" bot(0)");
  // A track the bot's catalogue lacks ends it through its orderly exit, with
  // its own status.
  send_track(server, port, "nowhere", 0);
  EXPECT_EQ(bot.wait_exit(5000), 6);
  EXPECT_EQ(bot.out(), "server asked for track : nowhere\nquit\n");
  EXPECT_EQ(bot.err(), "unknown track : nowhere\n");
}

// Keys from the bot within 3 s, from the race's first tick 0.
void expect_keys(test_support::udp_endpoint& server) {
  uint8_t got[packet_capacity];
  const int n = server.receive(got, sizeof got, 3000);
  ASSERT_GT(n, 0);
  keys_message k{};
  ASSERT_TRUE(parse_keys(got, static_cast<size_t>(n), &k));
  EXPECT_EQ(k.first_tick, 0u);
}

TEST_F(BotProcess, TrackMissingFromCheckpointTableIsSeededAndRaced) {
  // In the catalogue and in no row: the race begins with a row seeded from
  // the map, one checkpoint per sector of the drag strip.
  test_support::fixture_dir unlisted({test_support::fixture_track{"unlisted"}});
  test_support::udp_endpoint server;
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(bot.start(bot_path, {bot_path, "127.0.0.1", std::to_string(server.port()), "0"},
                        unlisted.path()));
  std::string name;
  const uint16_t port = expect_connect(server, &name);
  send_track(server, port, "unlisted", 0);
  expect_keys(server);
  bot.signal(SIGTERM);
  EXPECT_EQ(bot.wait_exit(3000), 0);
  EXPECT_EQ(bot.out(), "server asked for track : unlisted\nquit\n");
  EXPECT_EQ(bot.err(),
            "no checkpoint row for track unlisted: 31 checkpoints seeded from its function map\n");
}

TEST_F(BotProcess, RowsFileStandsForTheTableAndNamesItsBadLine) {
  // The row of the file is used (nothing is seeded); its bad line is named
  // with its number at start-up, and the other rows still count.
  test_support::fixture_dir unlisted({test_support::fixture_track{"unlisted"}});
  unlisted.write_file("tracks/checkpoints.txt",
                      "# rows of the folder\n"
                      "/* 900 */ \"unlisted\", 0.50, (coord[]){ 300,100, 900,100, -1,-1, },\n"
                      "/* 900 */ \"first\", 0.50, (coord[]){ 300,100, 900\n");
  test_support::udp_endpoint server;
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(bot.start(bot_path, {bot_path, "127.0.0.1", std::to_string(server.port()), "0"},
                        unlisted.path()));
  std::string name;
  const uint16_t port = expect_connect(server, &name);
  send_track(server, port, "unlisted", 0);
  expect_keys(server);
  bot.signal(SIGTERM);
  EXPECT_EQ(bot.wait_exit(3000), 0);
  EXPECT_EQ(bot.err(),
            "tracks/checkpoints.txt:3: not a checkpoint row as the optimizer prints it; \"first\" "
            "is driven by its compiled row\n");
}

TEST_F(BotProcess, SignalsEndThroughTheOrderlyExit) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // Each signal ends its process, so every round needs a new bot and a new endpoint.
    test_support::child_process p;
    test_support::udp_endpoint server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(p.start(bot_path, {bot_path, "127.0.0.1", std::to_string(server.port()), "1000"},
                        dir->path()));
    std::string name;
    uint8_t data[packet_capacity];
    uint16_t from = 0;
    const int size = server.receive(data, sizeof data, 3000, &from);
    ASSERT_GT(size, 0);
    connect_message m{};
    ASSERT_TRUE(parse_connect(data, static_cast<size_t>(size), &m));
    // The third argument shows up in the name: 1000 here, 0 in the other tests.
    EXPECT_EQ(std::string(m.name, m.name_length), "\"Checkpoint\" bot(1000)");
    // In the middle of the countdown of a race.
    send_track(server, from, "first", 1);
    // Waiting for this line makes sure the bot has taken in the track before the signal arrives;
    // otherwise the signal could hit it while it is still connecting.
    ASSERT_TRUE(p.wait_for_output("server asked for track : first\n", 3000));
    const auto t0 = std::chrono::steady_clock::now();
    p.signal(sig);
    EXPECT_EQ(p.wait_exit(3000), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Measured from just before the signal, so the bot may not sit out the countdown or a timeout
    // before it leaves.
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(p.out(), "server asked for track : first\nquit\n");
    EXPECT_EQ(p.err(), "");
  }
}

TEST_F(BotProcess, RacesAgainstStandInServer) {
  // Start flag 0: keys flow at once, from the race's tick, to the stand-in.
  test_support::udp_endpoint server;
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(start({"127.0.0.1", std::to_string(server.port()), "0"}));
  std::string name;
  const uint16_t port = expect_connect(server, &name);
  uint8_t data[packet_capacity];
  // An odd first tick such as 777 shows that the bot counts from the server's tick and not from 0.
  const size_t size = build_track(data, sizeof data, 0, "first", 777, 1);
  ASSERT_TRUE(server.send_to(port, data, size));
  uint8_t got[packet_capacity];
  const int n = server.receive(got, sizeof got, 3000);
  ASSERT_GT(n, 0);
  keys_message k{};
  ASSERT_TRUE(parse_keys(got, static_cast<size_t>(n), &k));
  EXPECT_EQ(k.first_tick, 777u);
  EXPECT_GE(k.key_count, 1u);
  // Datagrams from another sender change nothing: keys keep coming.
  test_support::udp_endpoint stranger;
  ASSERT_TRUE(stranger.ok());
  writer w = begin_finish(data, sizeof data);
  // A well-formed finish message, so only its sender's port sets it apart from one sent by the
  // server. Were it obeyed, the race would end and the checks below would fail.
  ASSERT_TRUE(stranger.send_to(port, data, end_finish(&w, 0)));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  keys_message later{};
  while (std::chrono::steady_clock::now() < until) {
    const int m = server.receive(got, sizeof got, 100);
    // For 300 ms no gap between keys messages may reach the receive limit of 100. later ends up
    // holding the last message read.
    ASSERT_GT(m, 0);
    ASSERT_TRUE(parse_keys(got, static_cast<size_t>(m), &later));
  }
  // Nothing confirmed: the log only grows, from the same first tick.
  EXPECT_EQ(later.first_tick, 777u);
  // The server never acknowledges any keys, so each message repeats them all from tick 777. If the
  // first message held 1 key, the last must hold at least 12.
  EXPECT_GT(later.key_count, k.key_count + 10);
  bot.signal(SIGTERM);
  EXPECT_EQ(bot.wait_exit(3000), 0);
  // The stranger's message leaves no trace in the output either.
  EXPECT_EQ(bot.out(), "server asked for track : first\nquit\n");
}

}  // namespace
