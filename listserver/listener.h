#ifndef RALLOX_LISTSERVER_LISTENER_H
#define RALLOX_LISTSERVER_LISTENER_H

#include <cstdint>
#include <string>

// A non-blocking TCP socket listening on port on every IPv4 address; -1
// with *error set when it cannot be had.
int open_listener(uint16_t port, std::string* error);

// As many open files as allowed (the soft limit raised to the hard one),
// less room for the database and the daemon's own: the connections the
// list may hold open, at most max_connections.
unsigned connection_limit();

#endif
