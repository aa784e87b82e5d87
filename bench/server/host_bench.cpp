// How many full race servers one core carries at the beat. N server
// processes, all pinned to one core, each race a full table of 32 players
// on the program's own cycle (a step, then the 7 ms pause, as main runs it)
// for a few seconds at the same time; a server holds the beat when its
// ticks per second stay within 1 % of those of one server alone on the core,
// measured first in the same run. A server alone ticks every 7 ms plus its
// own work and the lateness of its sleep, a little under the 142.9 of the
// bare 7 ms, so the bare beat would count the sleep's lateness as load.
//
// The players are in memory (the server's own work only) or on loopback
// behind each of the two datagram seams, SDL_net's and the batched one,
// side by side in one run. Loopback players live in a process of their own
// per server, kept off the servers' core: each answers every "positions"
// with the "keys" of a car at rest for the clock it names.
//
//   host_bench [--seconds S (4)] [--max N (96)] [--core C (the last one)]
//              [--only memory|sdl_net|batched]
// Linux only (sched_setaffinity, the batched seam).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/server/full_server.h"
#include "core/clock.h"
#include "server/server.h"

namespace {

enum player_kind { players_in_memory, players_sdl_net, players_batched };
const char* const kind_names[] = {"in memory", "SDL_net seam", "batched seam"};
const char* const kind_words[] = {"memory", "sdl_net", "batched"};

constexpr double beat_share = 0.99;  // within 1 %
constexpr double bare_beat = 1000.0 / tick_delay_ms;

struct settings {
  double seconds = 4;
  int max_servers = 96;
  int core = -1;
  int only = -1;
};

// What one server measured over the window.
struct server_figures {
  double ticks_per_second;
  double cpu_us_per_tick;  // the server process's CPU (user and system)
  int ok;                  // 1 when every tick sent its positions
};

double seconds_of(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool pin_to(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Every core this process may run on but `core`.
void pin_off(int core) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  if (CPU_COUNT(&set) > 1) CPU_CLR(core, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// The players of one server on loopback: one socket on every address and
// a port of its own, player i at 127.0.0.(i + 1) on it, so that a tick's 32
// positions wake the process once (far-away players would cost the server
// no wake-up at all). Each "positions" is answered with the keys of the
// clock it names, from the address it came to, until killed.
[[noreturn]] void run_players(int fd, uint16_t server_port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(server_port);
  constexpr unsigned batch = max_clients * 2;
  static uint8_t in[batch][packet_capacity];
  static uint8_t out[batch][64];
  static uint8_t in_control[batch][CMSG_SPACE(sizeof(in_pktinfo))];
  static uint8_t out_control[batch][CMSG_SPACE(sizeof(in_pktinfo))];
  static mmsghdr in_messages[batch], out_messages[batch];
  static iovec in_parts[batch], out_parts[batch];
  auto answer = [&](unsigned k, in_addr from, uint32_t tick) {
    out_parts[k] = iovec{out[k], bench_full::keys_at_rest(out[k], sizeof out[k], tick)};
    msghdr& h = out_messages[k].msg_hdr;
    h = msghdr{};
    h.msg_name = &to;
    h.msg_namelen = sizeof to;
    h.msg_iov = &out_parts[k];
    h.msg_iovlen = 1;
    h.msg_control = out_control[k];
    h.msg_controllen = sizeof out_control[k];
    cmsghdr* c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = from;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  };
  // The first keys, from the clock each player was placed at: the server
  // sends positions only to a player whose keys it has replayed.
  for (unsigned i = 0; i < max_clients; ++i) {
    answer(i, in_addr{htonl(INADDR_LOOPBACK + i)}, 0);
  }
  sendmmsg(fd, out_messages, max_clients, 0);
  for (;;) {
    for (unsigned k = 0; k < batch; ++k) {
      in_parts[k] = iovec{in[k], sizeof in[k]};
      msghdr& h = in_messages[k].msg_hdr;
      h = msghdr{};
      h.msg_iov = &in_parts[k];
      h.msg_iovlen = 1;
      h.msg_control = in_control[k];
      h.msg_controllen = sizeof in_control[k];
    }
    const int got = recvmmsg(fd, in_messages, batch, MSG_WAITFORONE, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    unsigned answers = 0;
    for (int k = 0; k < got; ++k) {
      positions_message m;
      msghdr& h = in_messages[k].msg_hdr;
      if (!parse_positions(in[k], in_messages[k].msg_len, &m)) continue;
      for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        answer(answers++, info.ipi_addr, m.player_tick);
      }
    }
    if (answers > 0) sendmmsg(fd, out_messages, answers, 0);
  }
}

// One server process: set up, tell the parent it is ready, wait for the
// start and then its phase (the N servers' first ticks spread over one
// tick, as servers started at different times tick), race a second to settle, then measure
// `seconds` and write its figures to `results`.
[[noreturn]] void run_server(player_kind kind, int core, double seconds, int phase_us, int ready,
                             int go, int results) {
  if (SDLNet_Init() < 0) _exit(1);
  bench_full::full_server b;
  pid_t players = 0;
  if (kind == players_in_memory) {
    b.use_memory_players();
  } else {
    datagram_socket_init(&b.s.udpsock,
                         kind == players_batched ? datagram_seam_batched : datagram_seam_sdl_net,
                         true);
    if (!open_datagram_socket(&b.s.udpsock, 0)) _exit(1);
    b.s.io = datagram_socket_io(&b.s.udpsock);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    const int yes = 1;
    if (fd < 0 || setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &yes, sizeof yes) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      _exit(1);
    }
    for (int i = 0; i < max_clients; ++i) {
      b.s.clients[i].address.host = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(i));
      b.s.clients[i].address.port = a.sin_port;
    }
    const uint16_t port = datagram_socket_port(&b.s.udpsock);
    players = fork();
    if (players == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      pin_off(core);
      run_players(fd, port);
    }
    close(fd);
  }
  if (!pin_to(core)) _exit(1);
  const char r = 'r';
  if (write(ready, &r, 1) != 1) _exit(1);
  char c;
  while (read(go, &c, 1) > 0) {
  }
  // Servers started one by one tick at phases of their own, not all at once.
  usleep(static_cast<useconds_t>(phase_us));

  // The program's own cycle: a step, then the pause it asks for.
  server_state* s = &b.s;
  const volatile std::sig_atomic_t never = 0;
  s->stop = &never;
  s->stage = server_racing;
  s->due_ms = monotonic_ms();
  double start = 0, start_cpu = 0;
  int32_t start_tick = 0;
  long start_sent = 0;
  const double begin = seconds_of(CLOCK_MONOTONIC);
  bool measuring = false;
  for (;;) {
    b.next = 0;
    const uint64_t now = monotonic_ms();
    const uint64_t due = server_step(s, now);
    const double t = seconds_of(CLOCK_MONOTONIC);
    if (!measuring && t - begin >= 1.0) {
      measuring = true;
      start = t;
      start_cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
      start_tick = s->tick;
      start_sent = b.sent;
    } else if (measuring && t - start >= seconds) {
      const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - start_cpu;
      const int ticks = s->tick - start_tick;
      server_figures f{ticks / (t - start), ticks > 0 ? cpu / ticks * 1e6 : 0,
                       kind != players_in_memory || b.sent > start_sent};
      // Every player still racing and keeping up: none timed out or fell
      // behind for lack of keys.
      for (int i = 0; i < max_clients; ++i) {
        const client& p = s->clients[i];
        f.ok &= p.active && p.raced && s->tick - p.tick < 10 ? 1 : 0;
      }
      if (write(results, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(1);
      break;
    }
    sleep_unless_stopped(due > now ? static_cast<uint32_t>(due - now) : 0, nullptr);
  }
  if (players > 0) {
    kill(players, SIGKILL);
    waitpid(players, nullptr, 0);
  }
  _exit(0);
}

// N servers at once; their figures, or none when one failed.
std::vector<server_figures> trial(player_kind kind, int n, const settings& o) {
  int ready[2], go[2], results[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(results) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      close(results[0]);
      run_server(kind, o.core, o.seconds, static_cast<int>(i * 1000 * tick_delay_ms / n), ready[1],
                 go[0], results[1]);
    }
    if (pid < 0) break;
    children.push_back(pid);
  }
  close(ready[1]);
  close(go[0]);
  close(results[1]);
  char c;
  int up = 0;
  while (up < static_cast<int>(children.size()) && read(ready[0], &c, 1) == 1) ++up;
  close(go[1]);  // all start
  std::vector<server_figures> figures;
  server_figures f;
  while (read(results[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f)) figures.push_back(f);
  bool failed = up != n;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  close(ready[0]);
  close(results[0]);
  if (failed || static_cast<int>(figures.size()) != n) return {};
  return figures;
}

struct verdict {
  int holding = 0;  // servers within 1 % of the beat
  double slowest = 0, mean_cpu = 0;
  bool ok = false;
};

verdict judge(const std::vector<server_figures>& figures, double beat) {
  verdict v;
  if (figures.empty()) return v;
  v.ok = true;
  v.slowest = figures[0].ticks_per_second;
  for (const server_figures& f : figures) {
    v.holding += f.ticks_per_second >= beat * beat_share;
    v.slowest = std::min(v.slowest, f.ticks_per_second);
    v.mean_cpu += f.cpu_us_per_tick / static_cast<double>(figures.size());
    v.ok &= f.ok == 1;
  }
  return v;
}

struct kind_result {
  double alone = 0, alone_cpu = 0;
  int most = 0;         // the most servers that all held the beat
  bool capped = false;  // still holding at --max
  bool failed = false;
};

kind_result measure(player_kind kind, const settings& o) {
  kind_result r;
  // The faster of two runs alone, so that a disturbance of the machine
  // does not lower the beat.
  for (int run = 0; run < 2; ++run) {
    const std::vector<server_figures> one = trial(kind, 1, o);
    if (one.empty() || one[0].ok != 1) {
      r.failed = true;
      return r;
    }
    if (one[0].ticks_per_second > r.alone) {
      r.alone = one[0].ticks_per_second;
      r.alone_cpu = one[0].cpu_us_per_tick;
    }
  }
  std::printf("  %-13s alone: %6.1f ticks/s, %6.1f us of CPU a tick\n", kind_names[kind], r.alone,
              r.alone_cpu);
  std::fflush(stdout);
  // A count that does not hold is tried once more: the machine's other
  // work can disturb one trial, not the same count twice.
  auto holds = [&](int n) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const verdict v = judge(trial(kind, n, o), r.alone);
      std::printf(
          "  %-13s %3d servers: %3d hold the beat, slowest %6.1f ticks/s, %6.1f us a tick%s\n",
          kind_names[kind], n, v.holding, v.slowest, v.mean_cpu, v.ok ? "" : "  (failed)");
      std::fflush(stdout);
      if (v.ok && v.holding == n) return true;
    }
    return false;
  };
  // Doubling from 8, then halving the gap between the last that held and
  // the first that did not, to within 2.
  int good = 1, bad = 0;
  for (int n = std::min(8, o.max_servers); bad == 0; n = std::min(n * 2, o.max_servers)) {
    if (holds(n)) {
      good = n;
      if (n == o.max_servers) break;
    } else {
      bad = n;
    }
  }
  while (bad > 0 && bad - good > 2) {
    const int n = (good + bad) / 2;
    (holds(n) ? good : bad) = n;
  }
  r.most = good;
  r.capped = bad == 0;
  return r;
}

bool parse_number(const char* text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text && *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
  settings o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    double v = 0;
    if (i + 1 < argc && a == "--only") {
      const std::string w = argv[++i];
      for (int k = 0; k < 3; ++k)
        if (w == kind_words[k]) o.only = k;
      if (o.only < 0) {
        std::fprintf(stderr, "--only: memory, sdl_net or batched\n");
        return 2;
      }
    } else if (i + 1 < argc && parse_number(argv[i + 1], &v) && v > 0) {
      ++i;
      if (a == "--seconds") {
        o.seconds = v;
      } else if (a == "--max") {
        o.max_servers = static_cast<int>(v);
      } else if (a == "--core") {
        o.core = static_cast<int>(v);
      } else {
        std::fprintf(stderr, "unknown option %s\n", a.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: host_bench [--seconds S] [--max N] [--core C] "
                   "[--only memory|sdl_net|batched]\n");
      return 2;
    }
  }
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  if (o.core < 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) o.core = c;
  }
  if (o.core < 0 || o.core >= CPU_SETSIZE || !CPU_ISSET(o.core, &allowed)) {
    std::fprintf(stderr, "core %d is not one this process may run on\n", o.core);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  std::printf(
      "Full servers on core %d, 32 players each (keys in, positions out every tick), %.0f s "
      "a trial;\na server holds the beat within 1 %% of one alone (the bare 7 ms beat: %.1f "
      "ticks/s):\n",
      o.core, o.seconds, bare_beat);
  kind_result results[3];
  for (int k = 0; k < 3; ++k) {
    if (o.only >= 0 && o.only != k) continue;
    results[k] = measure(static_cast<player_kind>(k), o);
    if (results[k].failed) std::printf("  %-13s failed\n", kind_names[k]);
  }
  std::printf("\nFull servers one core holds at the beat (goal at least 30):\n");
  for (int k = 0; k < 3; ++k) {
    if (o.only >= 0 && o.only != k) continue;
    const kind_result& r = results[k];
    if (r.failed) continue;
    std::printf("  %-13s %s%3d   (alone %.1f ticks/s, %.1f us of CPU a tick)\n", kind_names[k],
                r.capped ? ">=" : "  ", r.most, r.alone, r.alone_cpu);
  }
  const kind_result& sdl = results[players_sdl_net];
  const kind_result& bat = results[players_batched];
  if (sdl.most > 0 && bat.most > 0) {
    std::printf("  batched / SDL_net: %.2f times the servers, %.2f times the CPU a tick\n",
                static_cast<double>(bat.most) / sdl.most, bat.alone_cpu / sdl.alone_cpu);
  }
  return 0;
}
