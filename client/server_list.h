#ifndef RALLOX_CLIENT_SERVER_LIST_H
#define RALLOX_CLIENT_SERVER_LIST_H

// The public server list as game clients read it: GET /servers.txt on the
// list host, one server a line, "address port players name".

#include <cstddef>
#include <cstdint>

constexpr int max_listed_servers = 16;

struct listed_server {
  char address[64];
  uint16_t port;
  int players;    // 0 to 32
  char name[80];  // cut to 79 bytes; bytes the font cannot show became '?'
};

// Reads up to max servers from the text of servers.txt (size bytes, not
// necessarily zero-terminated); lines that do not fit the layout are
// skipped. Returns the number read.
int parse_server_list(const char* text, size_t size, listed_server* out, int max);

// Fetches and parses the list from http://host/servers.txt, giving up after
// a few seconds. Returns the number of servers, or -1 with a reason in
// error.
int fetch_server_list(const char* host, listed_server* out, int max, char* error,
                      size_t error_size);

#endif
