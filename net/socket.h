#ifndef RALLOX_NET_SOCKET_H
#define RALLOX_NET_SOCKET_H

// A program's UDP socket behind the datagram seam: SDL_net's, the portable
// one, or on Linux the batched one (net/batched.h). The build picks the
// default (RALLOX_DATAGRAM_SEAM); the environment variable RALLOX_SEAM
// ("sdl_net" or "batched") picks another at start-up. Both put the same
// bytes on the wire in the same order.

#include <SDL_net.h>

#include <cstdint>

#include "net/batched.h"
#include "net/datagram.h"

enum datagram_seam_kind {
  datagram_seam_sdl_net,
  datagram_seam_batched,
  datagram_seam_unknown,  // RALLOX_SEAM names no seam of this build: opening fails
};

struct datagram_socket {
  datagram_seam_kind kind;
  UDPsocket udp;  // the SDL_net socket, null while closed
#ifdef __linux__
  batched_socket batched;
#endif
};

// The seam of the build or of RALLOX_SEAM.
datagram_seam_kind chosen_datagram_seam();
const char* datagram_seam_name(datagram_seam_kind kind);

// Closed, of the given kind. With hold_sends, a batched socket holds its
// sends back until the seam's flush (a server sends a tick's datagrams
// together); without, each goes out at once with its own result.
void datagram_socket_init(datagram_socket* s, datagram_seam_kind kind, bool hold_sends);
// Opens the socket on the port (0: one the system picks). False with SDL's
// error text set (SDL_GetError, SDLNet_GetError).
bool open_datagram_socket(datagram_socket* s, uint16_t port);
void close_datagram_socket(datagram_socket* s);
bool datagram_socket_open(const datagram_socket* s);
// The local port, host byte order; 0 while closed.
uint16_t datagram_socket_port(const datagram_socket* s);

// The seam over the socket, looked at on every call (it may be opened after
// the seam is made; while closed nothing is waiting and nothing is sent),
// with requests over SDL_net TCP.
datagram_io datagram_socket_io(datagram_socket* s);

#endif
