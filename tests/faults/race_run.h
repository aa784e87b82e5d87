#ifndef RALLOX_TESTS_FAULTS_RACE_RUN_H
#define RALLOX_TESTS_FAULTS_RACE_RUN_H

// Real races under faults: a server and bots as processes in a network
// namespace of the test's own, nftables dropping a counted share of
// the UDP datagrams to and from port 3600 on the input hook, a seeded udpshim
// between bots and server, and a flood sender. The run counts what the
// server's log and the bots' output tell, and measures the server process.

#include <functional>
#include <string>
#include <vector>

namespace faults {

// Moves the calling process into a fresh network namespace with its
// loopback up; the programs it starts afterwards live there too. False
// (the test skips) where that is not allowed.
bool private_network();
// nftables on the input hook of this namespace: drops one in `every` of
// the UDP datagrams whose source or destination port is 3600, counted, not
// drawn, so that a run never loses what no player could survive losing:
// every `every`-th datagram on the way to the server and on the way back,
// the "track"s counted apart (the second lost, then every `every`-th).
// False when nft fails.
bool drop_one_udp_datagram_in(int every);

struct race_run_options {
  int bots = 3;
  int races = 2;  // the run ends with the ranking of this race
  bool col = false;
  int network_speed = 1;
  // With arguments, every bot talks to the server through one udpshim
  // started with them (listen port, server port and these); without, the
  // first bot alone goes through a shim without faults, to read the
  // server's tick rate.
  std::vector<std::string> shim_faults;
  // Runs on its own thread from the moment every bot has joined until the
  // run ends; it must return once *stop is true.
  std::function<void(const volatile bool* stop)> flood;
  int timeout_ms = 90000;
};

struct race_run_result {
  int races = 0;                    // races ranked ("top 1")
  std::vector<int> ranked;          // per race, players ranked
  std::vector<int> present;         // per race, players connected at its finish
  int corrections = 0;              // "unsync" lines
  int timeouts = 0;                 // players dropped by the server
  int bots_lost = 0;                // bots that the server dropped or that ended early
  int bots_missing_a_track = 0;     // bots that printed fewer "track"s than races began
  int bot_crashes = 0;              // bots ended by a signal or a status other than 0
  bool server_alive = false;        // still running at the end
  double server_cpu_share = 0;      // CPU time / wall time while it ran
  std::vector<long> server_rss_kb;  // at the first "go" and at every ranking
  std::string shim_summary;         // the shim's own line
  double ticks_per_second = 0;      // from the shim's line
  double seconds = 0;               // wall time from the first "go" to the end
  std::string server_log;
  std::string server_errors;
};

race_run_result run_races(const race_run_options& options);

// One line of figures for the test's output.
std::string describe(const race_run_result& r);

// A whole number from the environment (figures runs scale the tests up),
// or the default.
int env_int(const char* name, int fallback);

}  // namespace faults

#endif
