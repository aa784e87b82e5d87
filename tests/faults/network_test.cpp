// Real races under real faults, each in a network namespace of its own:
// loss on the input hook (nftables), duplication and reordering (udpshim),
// a full server with collisions, and floods while bots race. Each test
// prints its figures; the figures script runs the same tests bigger through
// the RALLOX_FAULT_* variables.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "tests/faults/race_run.h"
#include "tests/support/support.h"

namespace {

#define NEED_PRIVATE_NETWORK()                                              \
  do {                                                                      \
    if (!faults::private_network()) GTEST_SKIP() << "no network namespace"; \
  } while (0)

void print_figures(const char* what, const faults::race_run_result& r) {
  std::printf("%s: %s\n", what, faults::describe(r).c_str());
  if (!r.shim_summary.empty()) std::printf("%s: %s\n", what, r.shim_summary.c_str());
  std::fflush(stdout);
}

// Every race ran to its ranking, and each ranked every player present.
void expect_every_race_ranked(const faults::race_run_result& r, int races) {
  EXPECT_EQ(r.races, races) << r.server_log << r.server_errors;
  for (size_t i = 0; i < r.ranked.size(); ++i)
    EXPECT_EQ(r.ranked[i], r.present[i]) << "race " << i + 1;
  EXPECT_TRUE(r.server_alive) << r.server_errors;
  EXPECT_EQ(r.bot_crashes, 0);
}

TEST(LossyLink, RacesFinishAtTenPercentLossBothWays) {
  NEED_PRIVATE_NETWORK();
  // One datagram in ten each way, counted rather than drawn, so that the
  // one "track" of a race, which the protocol never repeats, is never lost
  // to every bot at once: the second "track" sent is the one lost.
  const int percent = faults::env_int("RALLOX_FAULT_LOSS_PERCENT", 10);
  ASSERT_TRUE(faults::drop_one_udp_datagram_in((100 + percent / 2) / (percent > 0 ? percent : 1)))
      << "nft";
  faults::race_run_options o;
  o.bots = faults::env_int("RALLOX_FAULT_BOTS", 3);
  o.races = faults::env_int("RALLOX_FAULT_RACES", 2);
  const faults::race_run_result r = faults::run_races(o);
  print_figures(("loss " + std::to_string(percent) + " %").c_str(), r);
  expect_every_race_ranked(r, o.races);
  // With collisions off, loss alone brings no correction: a lost "keys" is
  // covered by the next, a lost "positions" only delays confirmation.
  EXPECT_EQ(r.corrections, 0) << r.server_log;
  // No bot is lost: one that misses the "track" of a race asks again
  // (a "connect" a second) and is answered with the race under way.
  EXPECT_EQ(r.bots_lost, 0) << r.server_log;
}

TEST(LinkFaults, DuplicationAndReorderingLoseNoBotAndCorrectNothing) {
  NEED_PRIVATE_NETWORK();
  faults::race_run_options o;
  o.bots = faults::env_int("RALLOX_FAULT_BOTS", 3);
  o.races = faults::env_int("RALLOX_FAULT_RACES", 2);
  const int seed = faults::env_int("RALLOX_FAULT_SEED", 7);
  // Every "track" and "finish" comes twice, the copy 20 ms later; of the
  // rest a fifth comes twice and a fifth is held back behind the next.
  o.shim_faults = {"--seed",
                   std::to_string(seed),
                   "--duplicate",
                   "0.2",
                   "--reorder",
                   "0.2",
                   "--jitter",
                   "3",
                   "--always-duplicate",
                   "track",
                   "--always-duplicate",
                   "finish"};
  const faults::race_run_result r = faults::run_races(o);
  print_figures("duplicates 20 % (and every track and finish), reordering 20 %, jitter 3 ms", r);
  expect_every_race_ranked(r, o.races);
  EXPECT_EQ(r.bots_lost, 0) << r.server_log;
  EXPECT_EQ(r.corrections, 0) << r.server_log;
}

TEST(FullServer, ThirtyTwoBotsRaceWithCollisions) {
  NEED_PRIVATE_NETWORK();
  faults::race_run_options o;
  o.bots = 32;
  o.col = true;
  o.races = faults::env_int("RALLOX_FAULT_RACES", 1);
  const faults::race_run_result r = faults::run_races(o);
  print_figures("32 bots, collisions on", r);
  expect_every_race_ranked(r, o.races);
  EXPECT_EQ(r.bots_lost, 0) << r.server_log;
  for (int ranked : r.ranked) EXPECT_EQ(ranked, 10);
}

// The kernel's UDP counters of this namespace.
struct udp_counters {
  long delivered = 0;     // InDatagrams
  long buffer_drops = 0;  // RcvbufErrors
};
udp_counters read_udp_counters() {
  std::ifstream in("/proc/net/snmp");
  std::string names, values, line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "Udp:") != 0) continue;
    if (names.empty()) {
      names = line;
    } else {
      values = line;
      break;
    }
  }
  std::istringstream n(names), v(values);
  std::string name, value;
  udp_counters c;
  while (n >> name && v >> value) {
    if (name == "InDatagrams") c.delivered = std::atol(value.c_str());
    if (name == "RcvbufErrors") c.buffer_drops = std::atol(value.c_str());
  }
  return c;
}

int udp_socket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0) bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

struct flood_figures {
  long sent = 0;
  double seconds = 0;
  udp_counters before, after;
};

// Junk, truncated messages, "keys" with huge pass-over counts and "connect"s
// from many ports, as fast as one sender pushes them, to the server. The
// sender runs at the lowest priority: it takes every cycle the server and
// the bots leave, yet on a machine of two cores it cannot starve the
// server's tick (the flood is the server's receive buffer full all the
// time, not a race for the processor).
void flood(const volatile bool* stop, flood_figures* f) {
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
  constexpr int ports = 64;
  std::vector<int> fds;
  for (int i = 0; i < ports; ++i) fds.push_back(udp_socket());
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(3600);
  std::mt19937 random(3);
  uint8_t keys[packet_capacity], connect[packet_capacity], junk[64], sink[2048];
  const std::string run(400, 'I');
  const size_t keys_size =
      build_keys(keys, sizeof keys, 0x7fff0000u, 300, 290, run.data(), run.size());
  const size_t connect_size = build_connect(connect, sizeof connect, "storm", 3);
  f->before = read_udp_counters();
  const int64_t start = test_support::now_ms();
  for (unsigned n = 0; !*stop; ++n) {
    const int fd = fds[n % ports];
    const uint8_t* data = junk;
    size_t size = 0;
    switch (n % 8) {
      case 0:  // a "connect" from one of many ports
        data = connect;
        size = connect_size;
        break;
      case 1:
      case 2:  // "keys" passing over two billion ticks
        data = keys;
        size = keys_size;
        break;
      case 3:
      case 4:  // cut short
        data = n % 2 ? keys : connect;
        size = random() % 9;
        break;
      default:  // junk
        size = 1 + random() % sizeof junk;
        for (size_t i = 0; i < size; ++i) junk[i] = static_cast<uint8_t>(random());
        break;
    }
    if (sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&server), sizeof server) >= 0)
      ++f->sent;
    // Answers are read and thrown away, so that the storm's own sockets
    // never fill.
    if (n % ports == 0)
      for (int s : fds)
        while (recv(s, sink, sizeof sink, 0) > 0) {
        }
  }
  f->seconds = static_cast<double>(test_support::now_ms() - start) / 1000.0;
  f->after = read_udp_counters();
  for (int fd : fds) close(fd);
}

TEST(Flood, RaceFinishesWhileOneSenderFloodsTheServer) {
  NEED_PRIVATE_NETWORK();
  flood_figures figures;
  faults::race_run_options o;
  o.bots = faults::env_int("RALLOX_FAULT_BOTS", 3);
  o.races = faults::env_int("RALLOX_FAULT_RACES", 1);
  o.flood = [&](const volatile bool* stop) { flood(stop, &figures); };
  const faults::race_run_result r = faults::run_races(o);
  print_figures("flood", r);
  const double s = figures.seconds > 0 ? figures.seconds : 1;
  std::printf(
      "flood: %.0f datagrams/s sent for %.1f s; %.0f/s delivered to sockets in the namespace, "
      "%.0f/s dropped at full receive buffers; %.1f ticks/s during the race\n",
      static_cast<double>(figures.sent) / s, figures.seconds,
      static_cast<double>(figures.after.delivered - figures.before.delivered) / s,
      static_cast<double>(figures.after.buffer_drops - figures.before.buffer_drops) / s,
      r.ticks_per_second);
  std::fflush(stdout);
  expect_every_race_ranked(r, o.races);
  EXPECT_GT(figures.sent, 0);
}

}  // namespace
