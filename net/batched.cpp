#include "net/batched.h"

#ifdef __linux__

#include <SDL.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int socket_receive(void* context, mmsghdr* messages, unsigned count) {
  const int fd = static_cast<batched_socket*>(context)->fd;
  if (fd < 0) {
    errno = EAGAIN;  // nothing waits on a socket not yet opened
    return -1;
  }
  return recvmmsg(fd, messages, count, MSG_DONTWAIT, nullptr);
}

int socket_send(void* context, mmsghdr* messages, unsigned count) {
  const int fd = static_cast<batched_socket*>(context)->fd;
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  return sendmmsg(fd, messages, count, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void socket_wait_writable(void* context, int timeout_ms) {
  pollfd p{static_cast<batched_socket*>(context)->fd, POLLOUT, 0};
  if (p.fd >= 0) poll(&p, 1, timeout_ms);
}

bool no_room(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS; }

void set_message(mmsghdr* m, iovec* part, sockaddr_in* address, void* data, size_t size) {
  part->iov_base = data;
  part->iov_len = size;
  std::memset(&m->msg_hdr, 0, sizeof m->msg_hdr);
  m->msg_hdr.msg_name = address;
  m->msg_hdr.msg_namelen = sizeof *address;
  m->msg_hdr.msg_iov = part;
  m->msg_hdr.msg_iovlen = 1;
  m->msg_len = 0;
}

sockaddr_in socket_address(const IPaddress& to) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = to.host;  // both in network byte order
  a.sin_port = to.port;
  return a;
}

// Reads the next batch of waiting datagrams: false when none waits (or the
// read failed: -1 in *failed).
bool refill(batched_socket* b, bool* failed) {
  for (unsigned i = 0; i < batch_datagrams; ++i) {
    set_message(&b->in[i], &b->in_parts[i], &b->in_from[i], b->in_data[i], batch_datagram_size);
  }
  int got;
  do {
    got = b->calls.receive(b->calls.context, b->in, batch_datagrams);
  } while (got < 0 && errno == EINTR);
  b->next_in = 0;
  b->in_count = got > 0 ? static_cast<unsigned>(got) : 0;
  if (got < 0 && !no_room(errno)) {
    SDL_SetError("%s", std::strerror(errno));
    *failed = true;
  }
  return b->in_count > 0;
}

// Sends out[first] to out[count - 1] in order. A datagram the socket
// refuses is dropped and the rest still go; when there is no room, the
// flush waits once for it first.
bool send_held(batched_socket* b, mmsghdr* messages, unsigned count) {
  bool all_sent = true;
  bool waited = false;
  unsigned next = 0;
  while (next < count) {
    const int sent = b->calls.send(b->calls.context, messages + next, count - next);
    if (sent > 0) {
      next += static_cast<unsigned>(sent);
      continue;
    }
    const int error = sent < 0 ? errno : EIO;
    if (error == EINTR) continue;
    if (no_room(error) && !waited) {
      waited = true;
      b->calls.wait_writable(b->calls.context, batch_send_wait_ms);
      continue;
    }
    SDL_SetError("%s", std::strerror(error));
    all_sent = false;
    ++next;  // lost, as the network loses a datagram
  }
  return all_sent;
}

int seam_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                 IPaddress* sender) {
  return batched_receive(static_cast<batched_socket*>(context), buffer, capacity, length, sender);
}
bool seam_send(void* context, const uint8_t* data, size_t length, const IPaddress& to) {
  return batched_send(static_cast<batched_socket*>(context), data, length, to);
}
void seam_flush(void* context) { batched_flush(static_cast<batched_socket*>(context)); }

}  // namespace

void batched_init(batched_socket* b, bool hold_sends) {
  b->fd = -1;
  b->hold_sends = hold_sends;
  b->calls = batched_calls{socket_receive, socket_send, socket_wait_writable, b};
  b->in_count = b->next_in = 0;
  b->out_count = 0;
}

bool batched_open(batched_socket* b, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SDL_SetError("Couldn't create socket");
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    SDL_SetError("Couldn't bind to local port");
    return false;
  }
  // As SDL_net's socket: broadcasts on the local network allowed.
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
  b->fd = fd;
  b->in_count = b->next_in = 0;
  b->out_count = 0;
  return true;
}

void batched_close(batched_socket* b) {
  batched_flush(b);
  if (b->fd >= 0) close(b->fd);
  b->fd = -1;
  b->in_count = b->next_in = 0;
}

uint16_t batched_port(const batched_socket* b) {
  if (b->fd < 0) return 0;
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (getsockname(b->fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

int batched_receive(batched_socket* b, uint8_t* buffer, size_t capacity, size_t* length,
                    IPaddress* sender) {
  bool failed = false;
  if (b->next_in >= b->in_count && !refill(b, &failed)) return failed ? -1 : 0;
  const unsigned i = b->next_in++;
  size_t n = b->in[i].msg_len;
  if (n > batch_datagram_size) n = batch_datagram_size;
  if (n > capacity) n = capacity;
  if (n > 0) std::memcpy(buffer, b->in_data[i], n);
  *length = n;
  IPaddress from{};
  if (b->in[i].msg_hdr.msg_namelen >= sizeof(sockaddr_in) && b->in_from[i].sin_family == AF_INET) {
    from.host = b->in_from[i].sin_addr.s_addr;
    from.port = b->in_from[i].sin_port;
  }
  *sender = from;
  return 1;
}

bool batched_send(batched_socket* b, const uint8_t* data, size_t length, const IPaddress& to) {
  if (!b->hold_sends || length > batch_datagram_size) {
    // At once, after what is held, so the order stays that of the calls.
    const bool held_sent = batched_flush(b);
    sockaddr_in address = socket_address(to);
    iovec part;
    mmsghdr m;
    set_message(&m, &part, &address, const_cast<uint8_t*>(data), length);
    return send_held(b, &m, 1) && held_sent;
  }
  if (b->out_count == batch_datagrams) batched_flush(b);
  const unsigned i = b->out_count++;
  if (length > 0) std::memcpy(b->out_data[i], data, length);
  b->out_to[i] = socket_address(to);
  set_message(&b->out[i], &b->out_parts[i], &b->out_to[i], b->out_data[i], length);
  return true;
}

bool batched_flush(batched_socket* b) {
  const unsigned count = b->out_count;
  b->out_count = 0;
  return count == 0 || send_held(b, b->out, count);
}

datagram_io batched_datagram_io(batched_socket* b) {
  datagram_io io{seam_receive, seam_send, sdl_net_send_request, b};
  io.flush = seam_flush;
  return io;
}

#endif
