/*
 * Runs whole races between real server and bot processes and boils their output down to figures.
 * run_races lays out a one-track data folder, starts the server, the shim and the bots in that
 * order, and polls their output until enough rankings have appeared. It then stops everything and
 * hands the finished server log to read_log, which fills in the per-race counts that describe
 * prints. The network namespace and the drop rules have to be set up before run_races, because
 * child processes inherit the namespace of the thread that starts them.
 */
#include "tests/faults/race_run.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/support/support.h"

namespace faults {

namespace {

const std::string bin = RALLOX_BIN_DIR;
constexpr int shim_port = 4600;
constexpr const char* never = "\x01never\x01";  // pumps a child's output without a match

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The entry of "first" in the track pack's list.
std::string first_entry() {
  std::istringstream list(read_file(std::string(RALLOX_SOURCE_DIR) + "/data/tracks/list.txt"));
  std::string line, entry;
  std::vector<std::string> lines;
  while (std::getline(list, line)) lines.push_back(line);
  // An entry is ten lines, but the last one may lack its tenth: with 19 lines the entry at i = 10
  // still passes (10 + 9 <= 19), and the inner loop stops at the end of the list.
  for (size_t i = 0; i + 9 <= lines.size(); i += 10) {
    if (lines[i] != "first") continue;
    for (size_t k = i; k < i + 10 && k < lines.size(); ++k) entry += lines[k] + "\n";
  }
  return entry;
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// utime + stime of a process in seconds, from /proc.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or a ')', so counting fields
  // starts after the last ')'. Skipping two characters lands on the state, field 3.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields from the third on: state is 3, utime 14, stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  // The kernel counts in clock ticks: at 100 per second, 250 ticks are 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Gives -1 when there is no VmRSS line to read, as for a process that has gone.
long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// A child that ignores SIGTERM for three seconds is killed and its *status stays negative, which
// run_races counts as a crash like any other status but 0.
bool stop_child(test_support::child_process& p, int* status) {
  p.signal(SIGTERM);
  *status = p.wait_exit(3000);
  if (*status < 0) p.kill();
  return *status >= 0;
}

// Walks the server's log: per race, the bots ranked and the bots connected
// when it was ranked. Other players (a flood's) are told apart by name.
void read_log(const std::string& log, race_run_result* r) {
  const std::string bot_name = "\"Checkpoint\" bot(";
  std::istringstream lines(log);
  std::string line;
  bool bot[32] = {};
  bool ranking = false;
  while (std::getline(lines, line)) {
    int slot = -1, tick;
    const bool ranked_line = line.compare(0, 4, "top ") == 0;
    if (std::sscanf(line.c_str(), "client %d connected at %d", &slot, &tick) == 2 && slot >= 0 &&
        slot < 32) {
      // Set either way, so that a slot taken over by a player who is not a bot stops counting as
      // one.
      bot[slot] = line.find("(pseudo : " + bot_name) != std::string::npos;
    } else if (std::sscanf(line.c_str(), "client %d timeout at %d", &slot, &tick) == 2 &&
               slot >= 0 && slot < 32) {
      if (bot[slot]) ++r->timeouts;
      bot[slot] = false;
    } else if ((std::sscanf(line.c_str(), "client %d replaced at %d", &slot, &tick) == 2 ||
                line.find(" disconnected") != std::string::npos) &&
               std::sscanf(line.c_str(), "client %d", &slot) == 1 && slot >= 0 && slot < 32) {
      bot[slot] = false;
    } else if (std::sscanf(line.c_str(), "client %d unsync at %d", &slot, &tick) == 2 &&
               slot >= 0 && slot < 32) {
      if (bot[slot]) ++r->corrections;
    } else if (line.compare(0, 9, "repeated ") == 0) {
      // Jumps past the update of "ranking" at the foot of the loop. Otherwise the next "top" line
      // would open a second race in the middle of one ranking.
      continue;  // a folded count of other lines, even within a ranking
    } else if (ranked_line) {
      // Only the first of a run of consecutive "top" lines opens a race; the players present are
      // counted at that moment.
      if (!ranking) {
        int present = 0;
        for (bool b : bot) present += b ? 1 : 0;
        r->ranked.push_back(0);
        // Capped at ten to compare with the ranking: 32 connected bots give 10, three give 3.
        r->present.push_back(present < 10 ? present : 10);
      }
      if (line.find(" : " + bot_name) != std::string::npos) ++r->ranked.back();
    }
    ranking = ranked_line;
  }
  r->races = static_cast<int>(r->ranked.size());
}

}  // namespace

bool private_network() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  return std::system("ip link set lo up >/dev/null 2>&1") == 0;
}

bool drop_one_udp_datagram_in(int every) {
  // With 1 the remainder is always 0, so the first and third rules would drop every datagram they
  // count.
  if (every < 2) every = 2;
  // Counted drops, one per rule: every `every`-th datagram to the server,
  // every `every`-th from it, and of the "track"s (their name at the head
  // of the payload, past the 8-byte UDP header) the second, then every
  // `every`-th on. So the first player to join always holds its track, and
  // the second joiner loses its own.
  const char* track = "@th,64,48 0x747261636b00";
  const char* other = "@th,64,48 != 0x747261636b00";
  char rules[1024];
  // Each numgen stands after its match, so a rule counts only the datagrams that match it. The
  // counters start at 0: with every = 10, the first and third rules drop the 10th, 20th and so on,
  // while the "track" rule drops the 2nd, 12th and so on.
  std::snprintf(rules, sizeof rules,
                "table inet lossy {\n"
                "  chain input {\n"
                "    type filter hook input priority 0; policy accept;\n"
                "    udp dport 3600 numgen inc mod %d == %d drop\n"
                "    udp sport 3600 %s numgen inc mod %d == 1 drop\n"
                "    udp sport 3600 %s numgen inc mod %d == %d drop\n"
                "  }\n"
                "}\n",
                every, every - 1, track, every, other, every, every - 1);
  char path[] = "/tmp/rallox-nft-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool written =
      write(fd, rules, std::strlen(rules)) == static_cast<ssize_t>(std::strlen(rules));
  close(fd);
  const bool ok = written && std::system(("nft -f " + std::string(path) + " 2>&1").c_str()) == 0;
  unlink(path);
  return ok;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, and text without a leading number gives 0, not the
  // fallback.
  return v && *v ? std::atoi(v) : fallback;
}

race_run_result run_races(const race_run_options& o) {
  race_run_result r;
  // The track pack's "first" alone (about 1200 ticks a lap with the
  // compiled-in driver), raced again and again.
  test_support::fixture_dir dir;
  for (const char* file : {"tracks/first.png", "tracks/first_function.png", "sprites/carA.png"})
    dir.write_file(file, read_file(std::string(RALLOX_SOURCE_DIR) + "/data/" + file));
  dir.write_file("tracks/list.txt", first_entry());

  test_support::child_process server;
  if (!server.start(bin + "/server",
                    {bin + "/server", "faults", "1", std::to_string(o.network_speed), "private",
                     o.col ? "col" : "nocol"},
                    dir.path()) ||
      !server.wait_for_output("go\n", 5000)) {
    // Returns with races still 0, so a test that expects races fails and can show the server's own
    // error text.
    r.server_errors = server.err();
    return r;
  }
  const int64_t started = test_support::now_ms();
  const double cpu_start = cpu_seconds(server.pid());
  r.server_rss_kb.push_back(rss_kb(server.pid()));

  test_support::child_process shim;
  const std::string stats = dir.file("shim.txt");
  std::vector<std::string> shim_args = {bin + "/udpshim", std::to_string(shim_port), "3600",
                                        "--stats", stats};
  shim_args.insert(shim_args.end(), o.shim_faults.begin(), o.shim_faults.end());
  const bool shim_started = shim.start(bin + "/udpshim", shim_args, dir.path());
  usleep(100 * 1000);  // the shim binds its port

  std::vector<std::unique_ptr<test_support::child_process>> bots;
  for (int i = 0; i < o.bots; ++i) {
    // With three bots and no faults, bot 0 goes through port 4600 and the others straight to 3600.
    // If the shim did not start, all go straight to the server.
    const bool through_shim = shim_started && (!o.shim_faults.empty() || i == 0);
    bots.push_back(std::make_unique<test_support::child_process>());
    bots.back()->start(
        bin + "/bot",
        {bin + "/bot", "127.0.0.1", through_shim ? std::to_string(shim_port) : "3600", "0"},
        dir.path());
  }

  // The flood starts once every bot has joined, so that it meets players
  // racing.
  volatile bool stop_flood = false;
  std::thread flood;

  int ranked_seen = 0;
  while (test_support::now_ms() - started < o.timeout_ms) {
    // This wait paces the loop at about 10 ms a pass; the bots are pumped with no wait, so that 32
    // of them do not slow it down.
    server.wait_for_output(never, 10);
    for (auto& b : bots) b->wait_for_output(never, 0);
    // joinable() turns true once the thread exists, which keeps a later pass from starting a
    // second flood.
    if (o.flood && !flood.joinable() && count_of(server.out(), " connected at ") >= o.bots)
      flood = std::thread([&] { o.flood(&stop_flood); });
    const int ranked = count_of(server.out(), "top 1 : ");
    if (ranked > ranked_seen) {
      ranked_seen = ranked;
      r.server_rss_kb.push_back(rss_kb(server.pid()));
    }
    if (ranked_seen >= o.races) break;
    // A server that has ended can rank nobody, so there is no point in waiting for the timeout.
    if (server.wait_exit(0) >= 0) break;
  }
  // The loop leaves on "top 1", while read_log also needs the lines for the places below it.
  server.wait_for_output(never, 100);  // the rest of the ranking
  r.seconds = static_cast<double>(test_support::now_ms() - started) / 1000.0;
  // A negative answer to a zero wait means still running. This and the CPU time are taken before
  // the server is stopped, as /proc has no figures for it afterwards.
  r.server_alive = server.pid() > 0 && server.wait_exit(0) < 0;
  if (r.server_alive) {
    const double cpu = cpu_seconds(server.pid()) - cpu_start;
    r.server_cpu_share = r.seconds > 0 ? cpu / r.seconds : 0;
  }
  // Must come before the join, since the flood returns only on seeing it, and the join before the
  // function ends, since the flood reads this local variable.
  stop_flood = true;
  if (flood.joinable()) flood.join();

  const int races_begun = count_of(server.out(), "loading track \"");
  for (auto& b : bots) {
    // Has to be asked before stop_child, after which every bot has ended.
    const bool ended_early = b->wait_exit(0) >= 0;
    int status = 0;
    stop_child(*b, &status);
    if (ended_early) ++r.bots_lost;
    if (status != 0) ++r.bot_crashes;
    if (count_of(b->out(), "server asked for track : ") < races_begun) ++r.bots_missing_a_track;
  }
  int status = 0;
  if (shim_started) {
    // Stopped first, so that the stats file is no longer being written when it is read.
    stop_child(shim, &status);
    std::ifstream in(stats);
    std::getline(in, r.shim_summary);
    const size_t at = r.shim_summary.find("racing: ");
    // The 8 is the length of "racing: "; without that marker the rate stays 0.
    if (at != std::string::npos) r.ticks_per_second = std::atof(r.shim_summary.c_str() + at + 8);
  }
  stop_child(server, &status);
  r.server_log = server.out();
  r.server_errors = server.err();
  read_log(r.server_log, &r);
  // The server drops players the bots count as lost too; count each once.
  if (r.timeouts > r.bots_lost) r.bots_lost = r.timeouts;
  return r;
}

// ranked and present are indexed together, which holds because read_log appends to both at once.
// Two full races of three bots read "3/3 3/3".
std::string describe(const race_run_result& r) {
  std::string ranked, rss;
  for (size_t i = 0; i < r.ranked.size(); ++i)
    ranked += (i ? " " : "") + std::to_string(r.ranked[i]) + "/" + std::to_string(r.present[i]);
  for (size_t i = 0; i < r.server_rss_kb.size(); ++i)
    rss += (i ? " " : "") + std::to_string(r.server_rss_kb[i]);
  char line[1024];
  std::snprintf(line, sizeof line,
                "%d races (ranked/present: %s), %d corrections, %d bots lost (%d dropped by the "
                "server, %d missed a track), %d bot crashes; server %s, CPU %.1f %%, "
                "%.1f ticks/s (the 7 ms beat is at most 142.9), RSS kB %s; %.1f s",
                r.races, ranked.c_str(), r.corrections, r.bots_lost, r.timeouts,
                r.bots_missing_a_track, r.bot_crashes, r.server_alive ? "alive" : "ENDED",
                100 * r.server_cpu_share, r.ticks_per_second, rss.c_str(), r.seconds);
  return line;
}

}  // namespace faults
