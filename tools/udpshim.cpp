// A seeded UDP shim between players and a server on loopback, for fault
// tests: every datagram a player sends to the shim's port goes on to the
// server from a socket of that player's own (so the server sees one address
// per player), and every answer comes back the same way. On the way, in
// both directions, the shim can duplicate, hold back (reorder), delay and
// drop datagrams, each by a seeded draw, so a run can be repeated.
//
// It also reads the server tick of each "positions" it passes down, so that
// its summary gives the server's tick rate while races run.
//
//   udpshim listen_port server_port [--seed N] [--duplicate P] [--reorder P]
//           [--delay MS] [--jitter MS] [--loss P] [--always-duplicate NAME]...
//           [--stats FILE]
//
// Shares P are between 0 and 1. Messages named with --always-duplicate (say
// "track") are always sent twice, the copy 20 ms after the first. On SIGTERM or SIGINT the shim
// writes one summary line to standard error (and to FILE) and ends with status 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/process.h"

namespace {

constexpr size_t max_datagram = 65536;
constexpr size_t max_players = 256;
constexpr int64_t hold_limit_ms = 50;  // a held datagram goes out by then at the latest

volatile sig_atomic_t stop = 0;
int64_t now_ms() { return static_cast<int64_t>(monotonic_ms()); }

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

int open_socket(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = loopback(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct settings {
  uint16_t listen_port = 0;
  uint16_t server_port = 0;
  unsigned seed = 1;
  double duplicate = 0;
  double reorder = 0;
  double loss = 0;
  int delay_ms = 0;
  int jitter_ms = 0;
  const char* stats = nullptr;
  std::vector<std::string> always_duplicate;  // message names, each with its zero byte
};

constexpr int64_t copy_delay_ms = 20;

struct delivery {
  int64_t due;
  int fd;
  sockaddr_in to;
  std::string bytes;
};

// One flow of datagrams (one player, one direction) with at most one held.
struct flow {
  bool holding = false;
  int64_t held_since = 0;
  delivery held;
};

struct player {
  sockaddr_in address;  // the player's own
  int upstream;         // the socket that speaks to the server for it
  flow up, down;
};

struct counters {
  unsigned long up = 0, down = 0, dropped = 0, duplicated = 0, reordered = 0, delayed = 0;
  // Racing time as seen through "positions": per race, the first and last
  // server tick and when they passed.
  bool in_race = false;
  uint32_t race_first_tick = 0, race_last_tick = 0;
  int64_t race_first_ms = 0, race_last_ms = 0;
  int64_t ticks = 0, racing_ms = 0;
};

settings opt;
std::mt19937 random_bits;
std::vector<player> players;
std::vector<delivery> queue;
counters count;

bool draw(double share) {
  if (share <= 0) return false;
  return std::uniform_real_distribution<double>(0, 1)(random_bits) < share;
}

void close_race() {
  if (!count.in_race) return;
  count.ticks += static_cast<int64_t>(count.race_last_tick - count.race_first_tick);
  count.racing_ms += count.race_last_ms - count.race_first_ms;
  count.in_race = false;
}

void watch_down(const std::string& d, int64_t now) {
  if (d.compare(0, 10, std::string("positions\0", 10)) == 0 && d.size() >= 14) {
    const uint32_t tick = static_cast<uint32_t>(static_cast<uint8_t>(d[10])) << 24 |
                          static_cast<uint32_t>(static_cast<uint8_t>(d[11])) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(d[12])) << 8 |
                          static_cast<uint32_t>(static_cast<uint8_t>(d[13]));
    if (!count.in_race) {
      count.in_race = true;
      count.race_first_tick = tick;
      count.race_first_ms = now;
    }
    if (tick - count.race_first_tick < 0x80000000u) {
      count.race_last_tick = tick;
      count.race_last_ms = now;
    }
  } else if (d.compare(0, 6, std::string("track\0", 6)) == 0 ||
             d.compare(0, 7, std::string("finish\0", 7)) == 0) {
    close_race();
  }
}

void send_now(const delivery& d) {
  sendto(d.fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&d.to),
         sizeof d.to);
}

// Schedules one datagram through the faults of its flow.
void pass(flow* f, delivery d, int64_t now) {
  if (draw(opt.loss)) {
    ++count.dropped;
    return;
  }
  for (const std::string& name : opt.always_duplicate) {
    if (d.bytes.compare(0, name.size(), name) != 0) continue;
    delivery copy = d;
    copy.due = now + copy_delay_ms;
    queue.push_back(copy);
    ++count.duplicated;
    break;
  }
  int copies = draw(opt.duplicate) ? 2 : 1;
  if (copies == 2) ++count.duplicated;
  int64_t delay = opt.delay_ms;
  if (opt.jitter_ms > 0) delay += std::uniform_int_distribution<int>(0, opt.jitter_ms)(random_bits);
  if (delay > 0) ++count.delayed;
  d.due = now + delay;
  bool held_now = false;
  if (!f->holding && draw(opt.reorder)) {
    // Held back until the next datagram of this flow has gone.
    ++count.reordered;
    f->holding = true;
    held_now = true;
    f->held_since = now;
    f->held = d;
    if (--copies == 0) return;
  }
  for (int i = 0; i < copies; ++i) queue.push_back(d);
  if (f->holding && !held_now) {
    f->held.due = std::max(f->held.due, d.due);
    queue.push_back(f->held);
    f->holding = false;
  }
}

player* player_for(const sockaddr_in& from) {
  for (player& p : players)
    if (p.address.sin_addr.s_addr == from.sin_addr.s_addr && p.address.sin_port == from.sin_port)
      return &p;
  if (players.size() >= max_players) return nullptr;
  const int fd = open_socket(0);
  if (fd < 0) return nullptr;
  players.push_back(player{from, fd, flow{}, flow{}});
  return &players.back();
}

void summary() {
  close_race();
  const double seconds = static_cast<double>(count.racing_ms) / 1000.0;
  char line[512];
  std::snprintf(line, sizeof line,
                "udpshim: %lu up, %lu down, %lu dropped, %lu duplicated, %lu reordered, "
                "%lu delayed; %lld server ticks in %.3f s of racing: %.1f ticks/s\n",
                count.up, count.down, count.dropped, count.duplicated, count.reordered,
                count.delayed, static_cast<long long>(count.ticks), seconds,
                seconds > 0 ? static_cast<double>(count.ticks) / seconds : 0.0);
  std::fputs(line, stderr);
  if (opt.stats) {
    FILE* f = std::fopen(opt.stats, "w");
    if (f) {
      std::fputs(line, f);
      std::fclose(f);
    }
  }
}

[[noreturn]] void usage(const char* program) {
  std::fprintf(
      stderr,
      "usage: %s listen_port server_port [--seed N] [--duplicate P] [--reorder P] "
      "[--delay MS] [--jitter MS] [--loss P] [--always-duplicate NAME]... [--stats FILE]\n",
      program);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) usage(argv[0]);
  opt.listen_port = static_cast<uint16_t>(std::atoi(argv[1]));
  opt.server_port = static_cast<uint16_t>(std::atoi(argv[2]));
  for (int i = 3; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) usage(argv[0]);
    const char* value = argv[++i];
    if (name == "--seed") {
      opt.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    } else if (name == "--duplicate") {
      opt.duplicate = std::atof(value);
    } else if (name == "--reorder") {
      opt.reorder = std::atof(value);
    } else if (name == "--loss") {
      opt.loss = std::atof(value);
    } else if (name == "--delay") {
      opt.delay_ms = std::atoi(value);
    } else if (name == "--jitter") {
      opt.jitter_ms = std::atoi(value);
    } else if (name == "--always-duplicate") {
      opt.always_duplicate.push_back(std::string(value) + '\0');
    } else if (name == "--stats") {
      opt.stats = value;
    } else {
      usage(argv[0]);
    }
  }
  random_bits.seed(opt.seed);
  stop_on_signals(&stop, true, false);

  const int listener = open_socket(opt.listen_port);
  if (listener < 0) {
    std::perror("udpshim: bind");
    return 1;
  }
  players.reserve(max_players);
  const sockaddr_in server = loopback(opt.server_port);
  std::vector<char> buffer(max_datagram);
  std::vector<pollfd> fds;

  while (!stop) {
    const int64_t now = now_ms();
    // Due deliveries, in order of their time (stable: equal times keep
    // their order), and held datagrams that waited too long.
    std::stable_sort(queue.begin(), queue.end(),
                     [](const delivery& a, const delivery& b) { return a.due < b.due; });
    size_t sent = 0;
    while (sent < queue.size() && queue[sent].due <= now) send_now(queue[sent++]);
    queue.erase(queue.begin(), queue.begin() + static_cast<long>(sent));
    for (player& p : players) {
      for (flow* f : {&p.up, &p.down}) {
        if (f->holding && now - f->held_since >= hold_limit_ms) {
          send_now(f->held);
          f->holding = false;
        }
      }
    }

    int timeout = 20;
    if (!queue.empty()) timeout = static_cast<int>(std::max<int64_t>(0, queue.front().due - now));
    timeout = std::min(timeout, 20);
    fds.clear();
    fds.push_back(pollfd{listener, POLLIN, 0});
    for (const player& p : players) fds.push_back(pollfd{p.upstream, POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeout) <= 0) continue;

    const int64_t at = now_ms();
    if (fds[0].revents & POLLIN) {
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(listener, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        player* p = player_for(from);
        if (!p) continue;
        ++count.up;
        pass(&p->up, delivery{0, p->upstream, server, std::string(buffer.data(), n)}, at);
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      player& p = players[i - 1];
      for (;;) {
        const ssize_t n = recv(p.upstream, buffer.data(), buffer.size(), 0);
        if (n < 0) break;
        ++count.down;
        std::string bytes(buffer.data(), n);
        watch_down(bytes, at);
        pass(&p.down, delivery{0, listener, p.address, bytes}, at);
      }
    }
  }
  summary();
  return 0;
}
