#include <signal.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/number.h"
#include "core/trackcheck.h"
#include "metrics/metrics.h"
#include "server/server.h"

namespace {

constexpr const char* usage_text =
    "Usage: %s 'server_name' nb_laps network_speed (public|private) (col|nocol)\n"
    "  server_name : the name of the server\n"
    "  nb_laps : the number of laps to complete for each race\n"
    "  network_speed : frequency of network messages (1 for fast network, 10 for slow "
    "network...)\n"
    "  private : this server will not be listed in the 'internet games'\n"
    "  col : the server will compute collisions between cars\n";

// strcmp compares bytes as unsigned char; only its sign is kept.
int32_t compare_sign(const char* word, const char* argument) {
  const int r = std::strcmp(word, argument);
  return (r > 0) - (r < 0);
}

// The race cycle's steps on the machine's clock. Each pause runs from the
// time handed to its step, so a tick lasts its processing and then
// tick_delay_ms. The pauses (up to 5.5 s) end early once a stop is asked
// for, so that the players are told at once.
int run_cycle(server_state* s) {
  for (;;) {
    const uint64_t now = monotonic_ms();
    const uint64_t due = server_step(s, now);
    recording_flush(s);  // beside the step, never inside it
    if (s->stage == server_over) return s->status;
    sleep_unless_stopped(due > now ? static_cast<uint32_t>(due - now) : 0, s->stop);
  }
}

// RALLOX_RECORDS names the folder of the race records, and
// RALLOX_RECORDS_MAX_MB the cap on their size (1024 MB unless set).
bool open_records(server_state* s) {
  const char* folder = std::getenv("RALLOX_RECORDS");
  if (!folder || !*folder) return true;
  uint64_t cap = default_records_cap;
  if (const char* mb = std::getenv("RALLOX_RECORDS_MAX_MB")) {
    int64_t n = 0;
    if (!whole_decimal(mb, 1, int64_t{1} << 40, &n)) {
      error_line(s, "RALLOX_RECORDS_MAX_MB: \"%s\" is no size in megabytes (1 or more)\n", mb);
      return false;
    }
    cap = static_cast<uint64_t>(n) << 20;
  }
  return recording_open(s, folder, cap);
}

}  // namespace

int server_main(server_state* s, int argc, char** argv) {
  if (argc != 6) {
    error_line(s, usage_text, argc > 0 && argv[0] ? argv[0] : "server");
    return 1;
  }
  s->server_name = argv[1];
  log_line(s, "server_name : %s\n", s->server_name);
  s->nb_laps = decimal_prefix(argv[2]);
  log_line(s, "nb_laps : %d\n", s->nb_laps);
  s->network_speed = decimal_prefix(argv[3]);
  log_line(s, "network_speed : %d\n", s->network_speed);
  s->public_ = compare_sign("private", argv[4]);
  log_line(s, "public : %d\n", s->public_);
  s->col = compare_sign("nocol", argv[5]);
  log_line(s, "col : %d\n", s->col);

  // Positions go out on every tick that is a multiple of network_speed:
  // below 1 there is no such cadence.
  if (s->network_speed < 1) {
    error_line(s, "network_speed must be 1 or more\n");
    return 1;
  }

  // The UDP port: RALLOX_PORT when set, so that a host runs a server per
  // port; 0 takes any free one.
  const char* port_setting = std::getenv("RALLOX_PORT");
  if (port_setting && *port_setting) {
    int64_t port = 0;
    if (!whole_decimal(port_setting, 0, 65535, &port)) {
      error_line(s, "RALLOX_PORT '%s' is not a port from 0 to 65535\n", port_setting);
      return 1;
    }
    s->port = static_cast<uint16_t>(port);
  }

  // RALLOX_HEARTBEAT: seconds between the announcements of a public server
  // while a race goes on; 0 never.
  const char* heartbeat_setting = std::getenv("RALLOX_HEARTBEAT");
  if (heartbeat_setting && *heartbeat_setting) {
    int64_t seconds = 0;
    if (!whole_decimal(heartbeat_setting, 0, 86400, &seconds)) {
      error_line(s, "RALLOX_HEARTBEAT '%s' is not a number of seconds from 0 to 86400\n",
                 heartbeat_setting);
      return 1;
    }
    s->heartbeat_ms = static_cast<uint32_t>(seconds) * 1000;
  }

  // RALLOX_METRICS: where the figures are served (started below).
  const char* metrics_address = std::getenv("RALLOX_METRICS");
  std::string metrics_error;
  if (metrics_address && *metrics_address &&
      !metrics_address_valid(metrics_address, &metrics_error)) {
    error_line(s, "RALLOX_METRICS '%s': %s\n", metrics_address, metrics_error.c_str());
    return 1;
  }

  if (!rallox_get_tracks(&s->tracklist, s->errors)) return 1;
  if (!open_records(s)) return 1;
  // The list's form, each problem with its line; the tracks are raced as
  // they read all the same.
  for (const track_problem& p : check_list_file(track_list_path))
    error_line(s, "%s\n", problem_line(track_list_path, p).c_str());

  if (SDL_Init(0) < 0) {
    error_line(s, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  if (SDLNet_Init() < 0) {
    error_line(s, "SDLNet_Init: %s\n", SDLNet_GetError());
    return 2;
  }
  if (!open_datagram_socket(&s->udpsock, s->port)) {
    error_line(s, "SDLNet_UDP_Open: %s\n", SDLNet_GetError());
    error_line(s,
               "UDP port %u could not be opened: another program (another server?) may hold it\n",
               static_cast<unsigned>(s->port));
    return 2;
  }
  // The port really bound (another one than asked for when that was 0).
  if (const uint16_t bound = datagram_socket_port(&s->udpsock)) s->port = bound;
  s->packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
  if (!s->packet) {
    error_line(s, "SDLNet_AllocPacket: %s\n", SDLNet_GetError());
    return 2;
  }

  rallox_generate_cars(s);
  // Without masks there are no collisions: a server asked for them stops
  // (the failure is already on standard error); one without them races on.
  if (s->col && !car_masks_ready(s)) return 1;

  // RALLOX_METRICS: the figures at /metrics on that local address, served
  // by a thread of their own beside the race cycle.
  if (metrics_address && *metrics_address) {
    std::string error;
    sigset_t mask;
    block_stop_signals(&mask);
    s->metrics = start_metrics(metrics_address, server_metrics_text, s, &error);
    restore_signal_mask(&mask);
    if (!s->metrics) {
      error_line(s, "RALLOX_METRICS '%s': %s\n", metrics_address, error.c_str());
      return 2;
    }
  }

  s->tick = 0;
  s->io = datagram_socket_io(&s->udpsock);
  // The first SIGINT or SIGTERM asks for an orderly stop; a second one ends
  // the process at once, by the signal's own default action.
  stop_on_signals(&server_stop_requested, true, true);
  const int status = run_cycle(s);
  stop_metrics(s->metrics);
  s->metrics = nullptr;
  recording_close(s);
  close_datagram_socket(&s->udpsock);
  SDLNet_FreePacket(s->packet);
  s->packet = nullptr;
  SDLNet_Quit();
  SDL_Quit();
  return status;
}
