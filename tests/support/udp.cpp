#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace test_support {

udp_endpoint::udp_endpoint(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // With port 0 the kernel chooses the port at bind, so getsockname reads the real one back for
  // port_.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
}

udp_endpoint::~udp_endpoint() {
  if (fd_ >= 0) close(fd_);
}

bool udp_endpoint::send_to(uint16_t port, const void* data, size_t size) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A datagram goes out whole or not at all, so one call is enough and there is no loop for the
  // rest.
  return sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
         static_cast<ssize_t>(size);
}

bool udp_endpoint::set_receive_buffer(int bytes) {
  return setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

// Returns the datagram's length, where 0 is a valid empty datagram and -1 means timeout or error.
// Bytes beyond capacity are lost. from_port may be null and is set only on success, in host byte
// order.
int udp_endpoint::receive(void* data, size_t capacity, int timeout_ms, uint16_t* from_port) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return -1;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ssize_t got = recvfrom(fd_, data, capacity, 0, reinterpret_cast<sockaddr*>(&addr), &len);
  if (got < 0) return -1;
  if (from_port) *from_port = ntohs(addr.sin_port);
  return static_cast<int>(got);
}

}  // namespace test_support
