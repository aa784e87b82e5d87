#ifndef RALLOX_NET_DATAGRAM_H
#define RALLOX_NET_DATAGRAM_H

// The one seam between a program of the game and the network: the server,
// the bot and every other player receive and send through it, so that tests
// can run them in memory. There is no clock in it: the steps of the server
// and of the players are handed the time and return when they are next due,
// and main sleeps.

#include <SDL_net.h>

#include <cstddef>
#include <cstdint>

// Whether two addresses are the same host and port: the one test of who
// sent a datagram.
inline bool same_address(const IPaddress& a, const IPaddress& b) {
  return a.host == b.host && a.port == b.port;
}

// What became of a request sent over a connection of its own.
enum stream_result {
  stream_sent,        // connected, sent whole and closed
  stream_unresolved,  // the host name did not resolve
  stream_refused,     // no connection could be made
  stream_short,       // connected, but not all of it could be sent
};

struct datagram_io {
  // Receives one waiting datagram into buffer, never more than capacity
  // bytes: 1 with *length and *sender set, 0 when none is waiting, -1 when
  // the receive fails. *length and *sender are left alone unless 1.
  int (*receive)(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                 IPaddress* sender);
  // Sends length bytes to an address; false when they could not be sent.
  bool (*send)(void* context, const uint8_t* data, size_t length, const IPaddress& to);
  // Opens a stream connection to host and port, writes length bytes in one
  // send and closes it without reading a reply (the server's public
  // announcement). Unless stream_sent, error holds the network layer's
  // text, cut to error_size. Null where a program sends no requests.
  stream_result (*send_request)(void* context, const char* host, uint16_t port, const char* data,
                                size_t length, char* error, size_t error_size);
  void* context;  // handed to the functions
  // Sends what `send` has held back, in the order it was given. A seam that
  // sends at once has none; one that batches its sends (a server's) needs
  // it at the end of each step, before the program pauses.
  void (*flush)(void* context) = nullptr;
};

// The seam's flush, when it has one.
inline void flush_datagrams(const datagram_io& io) {
  if (io.flush != nullptr) io.flush(io.context);
}

// The seam over the SDL_net UDP socket held in *socket, looked at on every
// call (so the socket may be opened after the seam is made; while it is
// null nothing is waiting and nothing is sent), with requests over SDL_net
// TCP.
datagram_io udp_datagram_io(UDPsocket* socket);
// The request of send_request over SDL_net TCP; the context is not used.
stream_result sdl_net_send_request(void* context, const char* host, uint16_t port, const char* data,
                                   size_t length, char* error, size_t error_size);

#endif
