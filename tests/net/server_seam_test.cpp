// The server's ticks through the SDL_net seam and through the batched one:
// in memory (the batched seam's system calls on the simulated network)
// and over loopback (two servers, the same players). Every datagram the
// server sends, its bytes, address and order, and its log are the same,
// and the tick's receive budget holds under a flood.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/batched.h"
#include "net/socket.h"
#include "tests/server/harness.h"
#include "tests/support/support.h"

using test_support::udp_endpoint;

namespace {

constexpr int players = 4;

// The datagrams of tick t from player p: joins, keys that are in step and
// keys that are not (corrections), a leave and a return, and junk.
std::vector<std::string> datagrams_of(int t, int p) {
  if (t == 0) return {connect_bytes("player " + std::to_string(p), static_cast<uint16_t>(p))};
  if (p == 3 && t == 9) return {disconnect_bytes()};
  if (p == 3 && t == 12) return {connect_bytes("back", 7)};
  std::vector<std::string> out;
  const std::string keys(static_cast<size_t>(1 + (t + p) % 3), p % 2 ? 'I' : 'A');
  // The car's tick after the join is 0; every tick's keys carry one more.
  out.push_back(keys_bytes(t - 1, 540 + (p == 1 ? t : 0), 50, keys));
  if (t % 5 == 0) out.push_back(BYTES("junk\0"));
  if (t == 7 && p == 2) out.push_back(std::string(1500, 'k'));  // longer than the buffer
  return out;
}

// ---------------------------------------------------------------------------
// In memory.

// The batched seam's system calls on the simulated network's endpoint of
// the server (its context).
int harness_receive(void* context, mmsghdr* m, unsigned count) {
  const datagram_io* io = static_cast<const datagram_io*>(context);
  unsigned n = 0;
  while (n < count) {
    size_t length = 0;
    IPaddress a;
    if (io->receive(io->context, static_cast<uint8_t*>(m[n].msg_hdr.msg_iov[0].iov_base),
                    m[n].msg_hdr.msg_iov[0].iov_len, &length, &a) != 1) {
      break;
    }
    m[n].msg_len = static_cast<unsigned>(length);
    sockaddr_in* from = static_cast<sockaddr_in*>(m[n].msg_hdr.msg_name);
    *from = sockaddr_in{};
    from->sin_family = AF_INET;
    from->sin_addr.s_addr = a.host;
    from->sin_port = a.port;
    m[n].msg_hdr.msg_namelen = sizeof *from;
    ++n;
  }
  if (n == 0) {
    errno = EAGAIN;
    return -1;
  }
  return static_cast<int>(n);
}

int harness_send(void* context, mmsghdr* m, unsigned count) {
  const datagram_io* io = static_cast<const datagram_io*>(context);
  for (unsigned n = 0; n < count; ++n) {
    const sockaddr_in* to = static_cast<const sockaddr_in*>(m[n].msg_hdr.msg_name);
    IPaddress a;
    a.host = to->sin_addr.s_addr;
    a.port = to->sin_port;
    const iovec& part = m[n].msg_hdr.msg_iov[0];
    io->send(io->context, static_cast<const uint8_t*>(part.iov_base), part.iov_len, a);
  }
  return static_cast<int>(count);
}

void no_wait(void*, int) {}

std::string described(const std::vector<datagram>& sent) {
  std::string out;
  for (const datagram& d : sent) {
    IPaddress a = d.address;
    out += std::to_string(SDLNet_Read16(&a.port)) + ":" + std::to_string(d.bytes.size()) + ":" +
           d.bytes + "\n";
  }
  return out;
}

TEST(ServerSeams, InMemoryTheBatchedSeamSendsWhatThePlainOneSends) {
  memory_server plain, batched;
  const datagram_io endpoint = batched.s.io;
  batched_socket socket;
  batched_init(&socket, true);
  socket.calls =
      batched_calls{harness_receive, harness_send, no_wait, const_cast<datagram_io*>(&endpoint)};
  batched.s.io = batched_datagram_io(&socket);

  for (int t = 0; t < 30; ++t) {
    SCOPED_TRACE(t);
    for (memory_server* m : {&plain, &batched}) {
      // A flood beyond the tick's budget, ahead of the players: their keys
      // behind it wait for the next tick in both.
      if (t == 20) {
        for (int n = 0; n < max_datagrams_per_tick + 100; ++n) {
          m->queue(BYTES("flood\0"), address_of(6000));
        }
      }
      for (int p = 0; p < players; ++p) {
        for (const std::string& d : datagrams_of(t, p)) {
          m->queue(d, address_of(static_cast<uint16_t>(5000 + p)));
        }
      }
    }
    const size_t waiting = plain.waiting();
    ASSERT_FALSE(race_tick(&plain.s));
    ASSERT_FALSE(race_tick(&batched.s));
    // The same datagrams handled: what is left waits on the network or,
    // read ahead in the last batch, in the seam.
    const size_t plain_left = plain.waiting();
    const size_t batched_left = batched.waiting() + (socket.in_count - socket.next_in);
    EXPECT_EQ(plain_left, batched_left);
    if (t == 20) {
      EXPECT_EQ(waiting - plain_left, static_cast<size_t>(max_datagrams_per_tick));
    }
    EXPECT_EQ(described(batched.take_sent()), described(plain.take_sent()));
  }
  EXPECT_EQ(batched.log(), plain.log());
  EXPECT_NE(plain.log().find("client 1 unsync at"), std::string::npos) << plain.log();
  EXPECT_NE(plain.log().find("client 3 disconnected"), std::string::npos) << plain.log();
}

// ---------------------------------------------------------------------------
// Over loopback.

struct socket_server {
  explicit socket_server(datagram_seam_kind kind) {
    socket = std::make_unique<datagram_socket>();
    datagram_socket_init(socket.get(), kind, true);
    opened = open_datagram_socket(socket.get(), 0);
    m.s.io = datagram_socket_io(socket.get());
  }
  ~socket_server() { close_datagram_socket(socket.get()); }
  memory_server m;
  std::unique_ptr<datagram_socket> socket;
  bool opened = false;
};

TEST(ServerSeams, OverLoopbackBothSeamsSendTheSameBytesInTheSameOrder) {
  ASSERT_EQ(SDLNet_Init(), 0);
  {
    socket_server sdl(datagram_seam_sdl_net), batched(datagram_seam_batched);
    ASSERT_TRUE(sdl.opened && batched.opened);
    const uint16_t sdl_port = datagram_socket_port(sdl.socket.get());
    const uint16_t batched_port = datagram_socket_port(batched.socket.get());
    std::vector<std::unique_ptr<udp_endpoint>> endpoints;
    for (int p = 0; p < players; ++p) endpoints.push_back(std::make_unique<udp_endpoint>());

    for (int t = 0; t < 30; ++t) {
      SCOPED_TRACE(t);
      for (int p = 0; p < players; ++p) {
        for (const std::string& d : datagrams_of(t, p)) {
          ASSERT_TRUE(endpoints[p]->send_to(sdl_port, d.data(), d.size()));
          ASSERT_TRUE(endpoints[p]->send_to(batched_port, d.data(), d.size()));
        }
      }
      usleep(5 * 1000);  // loopback delivers before the servers look
      ASSERT_FALSE(race_tick(&sdl.m.s));
      ASSERT_FALSE(race_tick(&batched.m.s));
      // Each player's datagrams from each server, in arrival order.
      for (int p = 0; p < players; ++p) {
        std::map<uint16_t, std::vector<std::string>> from;
        char buffer[2048];
        uint16_t port = 0;
        int n;
        while ((n = endpoints[p]->receive(buffer, sizeof buffer, 5, &port)) >= 0) {
          from[port].emplace_back(buffer, n);
        }
        EXPECT_EQ(from[batched_port], from[sdl_port]) << "player " << p;
        if (t > 0 && !(p == 3 && t >= 9 && t < 12)) {
          EXPECT_FALSE(from[sdl_port].empty());
        }
      }
    }
    // The players' ports are the same for both servers: so are the logs.
    EXPECT_EQ(batched.m.log(), sdl.m.log());
    EXPECT_NE(sdl.m.log().find("client 1 unsync at"), std::string::npos) << sdl.m.log();
  }
  SDLNet_Quit();
}

}  // namespace
