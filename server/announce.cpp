#include <cstdlib>
#include <cstring>

#include "server/server.h"

// The public server announcement: one HTTP/1.0 POST to port 80 of the public
// server list before every race. The request is kept exactly as lists expect
// it, flaws included: line feeds without carriage returns, a Content-Length of
// 99999 whatever the body's length, and the server's name unencoded.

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

  const char* host = list_host();
  IPaddress address;
  if (SDLNet_ResolveHost(&address, host, list_port) < 0) {
    error_line(s, "SDLNet_ResolveHost: %s\n", SDLNet_GetError());
    return;
  }
  TCPsocket sock = SDLNet_TCP_Open(&address);
  if (!sock) {
    error_line(s, "SDLNet_TCP_Open: %s\n", SDLNet_GetError());
    return;
  }

  static const char request_format[] =
      "POST /rallox/announce.php HTTP/1.0\n"
      "Host: %s\n"
      "User-Agent: rallox dedicated server 0.7\n"
      "Content-Type: application/x-www-form-urlencoded\n"
      "Content-Length: 99999\n"
      "\n"
      "version=0.7&port=3600&name=%s&clients=%d\n";
  // The format's own bytes hold the zero; the digits of any int and its
  // sign take 11.
  const size_t size = sizeof request_format + std::strlen(host) + std::strlen(name) + 11;
  char* text = static_cast<char*>(std::malloc(size));
  const int length = text ? std::snprintf(text, size, request_format, host, name, clients) : -1;
  if (length < 0 || static_cast<size_t>(length) >= size) {
    error_line(s, "announce: out of memory\n");
  } else if (SDLNet_TCP_Send(sock, text, length) < length) {
    error_line(s, "SDLNet_TCP_Send: %s\n", SDLNet_GetError());
  } else {
    log_line(s, "done\n");
  }
  std::free(text);
  SDLNet_TCP_Close(sock);
}
