#include <cstdarg>
#include <cstring>

#include "server/server.h"

void init_server_state(server_state* s) {
  std::memset(s->clients, 0, sizeof s->clients);
  s->packet = nullptr;
  s->udpsock = nullptr;
  s->tracklist = nullptr;
  s->fun = nullptr;
  for (SDL_Surface*& mask : s->cars) mask = nullptr;
  s->tick = 0;
  s->server_name = "";
  s->nb_laps = 0;
  s->network_speed = 1;
  s->public_ = 0;
  s->col = 0;
  s->io = udp_datagram_io(&s->udpsock);
  s->log = stdout;
  s->errors = stderr;
}

void log_line(server_state* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(s->log, format, args);
  va_end(args);
  std::fflush(s->log);
}

void error_line(server_state* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(s->errors, format, args);
  va_end(args);
  std::fflush(s->errors);
}

int receive_packet(server_state* s) {
  size_t length = 0;
  IPaddress sender{};
  const int got = s->io.receive(s->io.context, s->packet->data, buffer_room(s), &length, &sender);
  if (got != 1) return got;
  s->packet->len = static_cast<int>(length);
  s->packet->address = sender;
  return 1;
}
