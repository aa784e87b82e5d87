#include <cstdarg>
#include <cstring>

#include "server/server.h"

namespace {

int udp_receive(server_state* s) { return SDLNet_UDP_Recv(s->udpsock, s->packet); }
void udp_send(server_state* s) { SDLNet_UDP_Send(s->udpsock, -1, s->packet); }
void delay(server_state*, uint32_t ms) { SDL_Delay(ms); }

}  // namespace

server_io udp_io() { return server_io{udp_receive, udp_send, delay, nullptr}; }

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
  s->io = udp_io();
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
