#include <cstdlib>
#include <cstring>

#include "server/server.h"

// The public server announcement: one HTTP/1.0 POST to port 80 of the public
// server list before every race, naming the UDP port the server listens on. The request is kept
// exactly as lists expect it, flaws included: line feeds without carriage returns, a Content-Length
// of 99999 whatever the body's length, and the server's name unencoded.

namespace {

// The list host: the environment variable's value when it is set and not
// empty, the default otherwise.
constexpr const char* list_host_variable = "RALLOX_LIST_HOST";
constexpr const char* default_list_host = "localhost";
constexpr Uint16 list_port = 80;

const char* list_host() {
  const char* host = std::getenv(list_host_variable);
  return host && *host ? host : default_list_host;
}

}  // namespace

void announce(server_state* s, const char* name, int clients) {
  log_line(s, "announcing server... ");

  static const char request_format[] =
      "POST /rallox/announce.php HTTP/1.0\n"
      "Host: %s\n"
      "User-Agent: rallox dedicated server 0.7\n"
      "Content-Type: application/x-www-form-urlencoded\n"
      "Content-Length: 99999\n"
      "\n"
      "version=0.7&port=%u&name=%s&clients=%d\n";
  const char* host = list_host();
  // The format's own bytes hold the zero; the digits of any int and its
  // sign take 11, those of the port 5.
  const size_t size = sizeof request_format + std::strlen(host) + std::strlen(name) + 11 + 5;
  char* text = static_cast<char*>(std::malloc(size));
  const int length = text ? std::snprintf(text, size, request_format, host,
                                          static_cast<unsigned>(s->port), name, clients)
                          : -1;
  if (length < 0 || static_cast<size_t>(length) >= size) {
    error_line(s, "announce: out of memory\n");
    std::free(text);
    return;
  }
  char error[256] = "no connection to the server list";
  const stream_result sent =
      s->io.send_request ? s->io.send_request(s->io.context, host, list_port, text,
                                              static_cast<size_t>(length), error, sizeof error)
                         : stream_refused;
  std::free(text);
  switch (sent) {
    case stream_sent:
      log_line(s, "done\n");
      return;
    case stream_unresolved:
      error_line(s, "SDLNet_ResolveHost: %s\n", error);
      return;
    case stream_refused:
      error_line(s, "SDLNet_TCP_Open: %s\n", error);
      return;
    case stream_short:
      error_line(s, "SDLNet_TCP_Send: %s\n", error);
      return;
  }
}
