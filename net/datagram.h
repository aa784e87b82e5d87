#ifndef RALLOX_NET_DATAGRAM_H
#define RALLOX_NET_DATAGRAM_H

// The one seam between a program of the game and the network and the clock:
// the server, the bot and every other player receive, send and sleep through
// it, so that tests can run them in memory and on a clock of their own.

#include <SDL_net.h>

#include <cstddef>
#include <cstdint>

struct datagram_io {
  // Receives one waiting datagram into buffer, never more than capacity
  // bytes: 1 with *length and *sender set, 0 when none is waiting, -1 when
  // the receive fails. *length and *sender are left alone unless 1.
  int (*receive)(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                 IPaddress* sender);
  // Sends length bytes to an address; false when they could not be sent.
  bool (*send)(void* context, const uint8_t* data, size_t length, const IPaddress& to);
  // Sleeps about ms milliseconds.
  void (*sleep)(void* context, uint32_t ms);
  void* context;  // handed to the three functions
};

// The seam over the SDL_net UDP socket held in *socket, looked at on every
// call (so the socket may be opened after the seam is made; while it is
// null nothing is waiting and nothing is sent), and SDL_Delay.
datagram_io udp_datagram_io(UDPsocket* socket);

#endif
