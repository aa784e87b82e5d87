#ifndef RALLOX_NET_BATCHED_H
#define RALLOX_NET_BATCHED_H

// The datagram seam on Linux: a non-blocking UDP socket read with recvmmsg
// (every waiting datagram, a batch at a time, with no select before each)
// and written with sendmmsg (a step's datagrams held back and sent together
// at its end, in the order they were given). What goes on the wire, and the
// order, are those of the SDL_net seam; only the system calls differ.

#ifdef __linux__

#include <SDL_net.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "net/datagram.h"

// Datagrams read or sent by one system call at most.
constexpr unsigned batch_datagrams = 64;
// Each datagram is read into a slot of this size, the buffer of every party
// of the race protocol: a longer one is cut to it, as a buffer of that size
// cuts it with a plain receive.
constexpr size_t batch_datagram_size = 1024;
// When the socket has no room for a datagram, the flush waits this long
// once for room before it drops what does not go (a blocking socket would
// wait without end; a server must not).
constexpr int batch_send_wait_ms = 10;

// The system calls of the seam, replaceable so that a test can run the
// seam on datagrams in memory or make the socket refuse. `receive` and
// `send` behave as recvmmsg and sendmmsg with MSG_DONTWAIT (a count, or -1
// with errno); `wait_writable` waits at most timeout_ms for room to send.
struct batched_calls {
  int (*receive)(void* context, mmsghdr* messages, unsigned count);
  int (*send)(void* context, mmsghdr* messages, unsigned count);
  void (*wait_writable)(void* context, int timeout_ms);
  void* context;
};

struct batched_socket {
  int fd;  // -1 while closed
  // Sends held back until the flush (a server's tick); otherwise each goes
  // out at once and its result is the send's (a player's "keys").
  bool hold_sends;
  batched_calls calls;
  // Received and not yet handed out: in[next_in] to in[in_count - 1].
  unsigned in_count;
  unsigned next_in;
  mmsghdr in[batch_datagrams];
  iovec in_parts[batch_datagrams];
  sockaddr_in in_from[batch_datagrams];
  uint8_t in_data[batch_datagrams][batch_datagram_size];
  // Held back for the flush, in the order given.
  unsigned out_count;
  mmsghdr out[batch_datagrams];
  iovec out_parts[batch_datagrams];
  sockaddr_in out_to[batch_datagrams];
  uint8_t out_data[batch_datagrams][batch_datagram_size];
};

// Closed, on the socket's own system calls. Fills the record in place.
void batched_init(batched_socket* b, bool hold_sends);
// A UDP socket on every local address and the port (0: one the system
// picks), as SDL_net opens one. False with SDL's error text set, in SDL_net's
// words, when the socket cannot be made or bound.
bool batched_open(batched_socket* b, uint16_t port);
// Sends what is held back, then closes.
void batched_close(batched_socket* b);
// The local port, host byte order; 0 while closed.
uint16_t batched_port(const batched_socket* b);

// The seam's three calls, with the contract of datagram_io.
int batched_receive(batched_socket* b, uint8_t* buffer, size_t capacity, size_t* length,
                    IPaddress* sender);
bool batched_send(batched_socket* b, const uint8_t* data, size_t length, const IPaddress& to);
// Sends every datagram held back, in order; false when one could not be
// sent (it is dropped, as a lost datagram, and the rest still go).
bool batched_flush(batched_socket* b);

// The seam over b, with requests over SDL_net TCP.
datagram_io batched_datagram_io(batched_socket* b);

#endif

#endif
