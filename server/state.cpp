// The server's state: its values before start-up, and the receive of one
// datagram through the seam.
#include <cstring>

#include "server/server.h"

volatile std::sig_atomic_t server_stop_requested = 0;

void init_server_state(server_state* s) {
  std::memset(s->clients, 0, sizeof s->clients);
  s->packet = nullptr;
  datagram_socket_init(&s->udpsock, chosen_datagram_seam(), true);
  s->tracklist = nullptr;
  s->fun = nullptr;
  s->load_map = nullptr;
  s->load_map_context = nullptr;
  for (SDL_Surface*& mask : s->cars) mask = nullptr;
  s->tick = 0;
  s->joins = 0;
  s->stranger_replies = 0;
  s->random = c_library_random();
  s->join_spread = join_tick_spread;
  s->server_name = "";
  s->nb_laps = 0;
  s->network_speed = 1;
  s->public_ = 0;
  s->col = 0;
  s->port = default_server_port;
  s->heartbeat_ms = default_heartbeat_s * 1000;
  s->announced_ms = 0;
  s->heartbeat = nullptr;
  clear_figures(&s->figures);
  s->metrics = nullptr;
  s->race_starting = false;
  s->io = datagram_socket_io(&s->udpsock);
  s->log = stdout;
  s->errors = stderr;
  s->stage = server_race_start;
  s->now_ms = 0;
  s->due_ms = 0;
  s->status = 0;
  for (log_fold& f : s->folds) f.used = false;
  for (log_kind& k : s->kinds) k.used = false;
  s->log_mid_line = false;
  s->stop = &server_stop_requested;
  s->recording = nullptr;
  s->last_sender = 0;
  s->reported = nullptr;
  s->reported_context = nullptr;
}

int receive_packet(server_state* s) {
  size_t length = 0;
  IPaddress sender{};
  const int got = s->io.receive(s->io.context, s->packet->data, buffer_room(s), &length, &sender);
  if (got != 1) return got;
  count(s->figures.datagrams_in);
  s->packet->len = static_cast<int>(length);
  s->packet->address = sender;
  return 1;
}
