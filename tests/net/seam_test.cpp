// The two datagram seams side by side on loopback, and the batched one on
// system calls in memory: the same bytes from the same senders in the same
// order, a datagram longer than the buffer cut alike, a full socket and a
// socket that refuses handled as the SDL_net seam handles them.

#include <SDL.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/batched.h"
#include "net/socket.h"
#include "tests/support/support.h"

using test_support::udp_endpoint;

namespace {

struct received {
  std::string bytes;
  uint16_t port;  // the sender's, host byte order
  bool operator==(const received& o) const { return bytes == o.bytes && port == o.port; }
};

IPaddress loopback(uint16_t port) {
  IPaddress a;
  SDLNet_Write32(0x7f000001, &a.host);
  SDLNet_Write16(port, &a.port);
  return a;
}

std::string datagram_of(int sender, int number, size_t size) {
  std::string d(size, '\0');
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<char>('a' + (sender * 7 + number + i) % 26);
  return d;
}

// One seam on a socket of its own.
struct seam {
  explicit seam(datagram_seam_kind kind, bool hold_sends = true) {
    socket = std::make_unique<datagram_socket>();
    datagram_socket_init(socket.get(), kind, hold_sends);
    opened = open_datagram_socket(socket.get(), 0);
    io = datagram_socket_io(socket.get());
  }
  ~seam() { close_datagram_socket(socket.get()); }
  uint16_t port() const { return datagram_socket_port(socket.get()); }
  // Up to `budget` datagrams, as a tick reads them.
  std::vector<received> receive(int budget, size_t capacity = 1024) {
    std::vector<received> out;
    uint8_t buffer[2048];
    for (int n = 0; n < budget; ++n) {
      size_t length = 0;
      IPaddress from{};
      if (io.receive(io.context, buffer, capacity, &length, &from) != 1) break;
      EXPECT_LE(length, capacity);
      out.push_back(
          {std::string(reinterpret_cast<char*>(buffer), length), SDLNet_Read16(&from.port)});
    }
    return out;
  }
  std::unique_ptr<datagram_socket> socket;
  bool opened = false;
  datagram_io io;
};

class Seams : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDLNet_Init(), 0); }
  void TearDown() override { SDLNet_Quit(); }
};

// Datagrams wait in the kernel until read: a short pause lets loopback
// deliver what was sent before the seam looks.
void settle() { usleep(20 * 1000); }

TEST_F(Seams, SameDatagramsFromTheSameSendersInOrderWithinTheBudget) {
  seam sdl(datagram_seam_sdl_net), batched(datagram_seam_batched);
  ASSERT_TRUE(sdl.opened && batched.opened);
  std::vector<std::unique_ptr<udp_endpoint>> players;
  for (int i = 0; i < 5; ++i) players.push_back(std::make_unique<udp_endpoint>());
  // 150 datagrams of every size from 0 to 454 bytes (as many as a socket's
  // queue holds), the players taking turns: more than two batches.
  for (int n = 0; n < 150; ++n) {
    const int p = n % 5;
    const std::string d = datagram_of(p, n, static_cast<size_t>(n * 7 % 455));
    ASSERT_TRUE(players[p]->send_to(sdl.port(), d.data(), d.size()));
    ASSERT_TRUE(players[p]->send_to(batched.port(), d.data(), d.size()));
  }
  settle();
  // A budget of 70 a read: the rest wait, in order, for the next read.
  for (int tick = 0; tick < 3; ++tick) {
    SCOPED_TRACE(tick);
    const std::vector<received> a = sdl.receive(70), b = batched.receive(70);
    EXPECT_EQ(a.size(), tick < 2 ? 70u : 10u);
    EXPECT_TRUE(a == b);
  }
  EXPECT_TRUE(sdl.receive(70).empty());
  EXPECT_TRUE(batched.receive(70).empty());
}

TEST_F(Seams, DatagramLongerThanTheBufferIsCutAlike) {
  seam sdl(datagram_seam_sdl_net), batched(datagram_seam_batched);
  ASSERT_TRUE(sdl.opened && batched.opened);
  udp_endpoint player;
  const std::string longer = datagram_of(1, 0, 1500);
  const std::string next = datagram_of(1, 1, 20);
  for (size_t capacity : {size_t{1024}, size_t{100}}) {
    SCOPED_TRACE(capacity);
    for (const seam* s : {&sdl, &batched}) {
      ASSERT_TRUE(player.send_to(s->port(), longer.data(), longer.size()));
      ASSERT_TRUE(player.send_to(s->port(), next.data(), next.size()));
    }
    settle();
    const std::vector<received> a = sdl.receive(10, capacity), b = batched.receive(10, capacity);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].bytes, longer.substr(0, capacity));
    EXPECT_EQ(a[1].bytes, next.substr(0, capacity));
    EXPECT_TRUE(a == b);
  }
}

// What one seam sends, read back by a player in the order it arrives.
std::vector<std::string> read_all(udp_endpoint& player) {
  std::vector<std::string> out;
  char buffer[2048];
  int n;
  while ((n = player.receive(buffer, sizeof buffer, 50)) >= 0) out.emplace_back(buffer, n);
  return out;
}

TEST_F(Seams, SendsArriveInTheOrderGivenAndAFullPlayerSocketDropsAlike) {
  udp_endpoint player;
  ASSERT_TRUE(player.ok());
  std::vector<std::string> sent;
  for (int n = 0; n < 150; ++n) sent.push_back(datagram_of(0, n, static_cast<size_t>(n * 7 % 455)));
  for (datagram_seam_kind kind : {datagram_seam_sdl_net, datagram_seam_batched}) {
    SCOPED_TRACE(datagram_seam_name(kind));
    seam s(kind);
    ASSERT_TRUE(s.opened);
    // Held until the flush (batched), at once (SDL_net): in order either way.
    for (const std::string& d : sent) {
      EXPECT_TRUE(s.io.send(s.io.context, reinterpret_cast<const uint8_t*>(d.data()), d.size(),
                            loopback(player.port())));
    }
    flush_datagrams(s.io);
    EXPECT_EQ(read_all(player), sent);
  }

  // A player that does not read: its socket fills and the kernel drops the
  // rest, which both seams count as sent; nothing blocks, and once it reads
  // again the next datagrams arrive.
  std::vector<size_t> arrived;
  for (datagram_seam_kind kind : {datagram_seam_sdl_net, datagram_seam_batched}) {
    SCOPED_TRACE(datagram_seam_name(kind));
    udp_endpoint full;
    ASSERT_TRUE(full.set_receive_buffer(4096));
    seam s(kind);
    const std::string d = datagram_of(2, 0, 454);
    for (int n = 0; n < 500; ++n) {
      EXPECT_TRUE(s.io.send(s.io.context, reinterpret_cast<const uint8_t*>(d.data()), d.size(),
                            loopback(full.port())));
    }
    flush_datagrams(s.io);
    const std::vector<std::string> first = read_all(full);
    EXPECT_LT(first.size(), 500u);
    arrived.push_back(first.size());
    const std::string after = datagram_of(3, 0, 30);
    s.io.send(s.io.context, reinterpret_cast<const uint8_t*>(after.data()), after.size(),
              loopback(full.port()));
    flush_datagrams(s.io);
    EXPECT_EQ(read_all(full), std::vector<std::string>{after});
  }
  EXPECT_EQ(arrived[0], arrived[1]);
}

// ---------------------------------------------------------------------------
// The batched seam on system calls in memory.

struct memory_calls {
  std::deque<received> waiting;  // for receive
  std::vector<std::string> sent;
  std::deque<int> refusals;  // errno of the next sends to fail, one datagram each
  int waits = 0;
  unsigned largest_send = 0;

  static int receive(void* context, mmsghdr* m, unsigned count) {
    memory_calls* c = static_cast<memory_calls*>(context);
    if (c->waiting.empty()) {
      errno = EAGAIN;
      return -1;
    }
    unsigned n = 0;
    for (; n < count && !c->waiting.empty(); ++n) {
      const received d = c->waiting.front();
      c->waiting.pop_front();
      const size_t room = m[n].msg_hdr.msg_iov[0].iov_len;
      const size_t cut = d.bytes.size() < room ? d.bytes.size() : room;
      std::memcpy(m[n].msg_hdr.msg_iov[0].iov_base, d.bytes.data(), cut);
      m[n].msg_len = static_cast<unsigned>(cut);
      sockaddr_in* from = static_cast<sockaddr_in*>(m[n].msg_hdr.msg_name);
      *from = sockaddr_in{};
      from->sin_family = AF_INET;
      from->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      from->sin_port = htons(d.port);
      m[n].msg_hdr.msg_namelen = sizeof *from;
    }
    return static_cast<int>(n);
  }
  static int send(void* context, mmsghdr* m, unsigned count) {
    memory_calls* c = static_cast<memory_calls*>(context);
    if (count > c->largest_send) c->largest_send = count;
    for (unsigned n = 0; n < count; ++n) {
      if (!c->refusals.empty()) {
        const int error = c->refusals.front();
        c->refusals.pop_front();
        if (n > 0) return static_cast<int>(n);  // as sendmmsg: the error on the next call
        errno = error;
        return -1;
      }
      const iovec& part = m[n].msg_hdr.msg_iov[0];
      c->sent.emplace_back(static_cast<const char*>(part.iov_base), part.iov_len);
    }
    return static_cast<int>(count);
  }
  static void wait_writable(void* context, int) { ++static_cast<memory_calls*>(context)->waits; }
};

struct memory_batched {
  explicit memory_batched(bool hold) {
    b = std::make_unique<batched_socket>();
    batched_init(b.get(), hold);
    b->calls = batched_calls{memory_calls::receive, memory_calls::send, memory_calls::wait_writable,
                             &calls};
    io = batched_datagram_io(b.get());
  }
  bool send(const std::string& d) {
    return io.send(io.context, reinterpret_cast<const uint8_t*>(d.data()), d.size(),
                   loopback(4000));
  }
  memory_calls calls;
  std::unique_ptr<batched_socket> b;
  datagram_io io;
};

TEST(BatchedSeam, HeldSendsGoOutInBatchesInOrderAtTheFlush) {
  memory_batched m(true);
  std::vector<std::string> given;
  for (int n = 0; n < 150; ++n) {
    given.push_back(datagram_of(0, n, 20 + n));
    EXPECT_TRUE(m.send(given.back()));
  }
  // Two full batches went when the queue filled; the rest wait for the flush.
  EXPECT_EQ(m.calls.sent.size(), 128u);
  EXPECT_TRUE(batched_flush(m.b.get()));
  EXPECT_EQ(m.calls.sent, given);
  EXPECT_EQ(m.calls.largest_send, batch_datagrams);
  // A datagram longer than a slot goes at once, after what is held.
  EXPECT_TRUE(m.send("held"));
  const std::string longer(2000, 'x');
  EXPECT_TRUE(m.send(longer));
  EXPECT_EQ(m.calls.sent.back(), longer);
  EXPECT_EQ(m.calls.sent[m.calls.sent.size() - 2], "held");
}

TEST(BatchedSeam, ARefusedSendIsDroppedAndTheRestStillGo) {
  struct refusal_case {
    const char* what;
    std::deque<int> refusals;
    std::vector<std::string> arrive;
    int waits;
    bool flushed;
  };
  const refusal_case cases[] = {
      {"no room once: waits, then all go", {EAGAIN}, {"a", "b", "c", "d"}, 1, true},
      {"no buffers once: the same", {ENOBUFS}, {"a", "b", "c", "d"}, 1, true},
      {"no room after the wait: that one lost", {EAGAIN, EAGAIN}, {"b", "c", "d"}, 1, false},
      {"an address refused: lost, no wait", {EPERM}, {"b", "c", "d"}, 0, false},
      {"interrupted: sent again", {EINTR}, {"a", "b", "c", "d"}, 0, true},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    memory_batched m(true);
    for (const char* d : {"a", "b", "c", "d"}) m.send(d);
    m.calls.refusals = c.refusals;
    EXPECT_EQ(batched_flush(m.b.get()), c.flushed);
    EXPECT_EQ(m.calls.sent, c.arrive);
    EXPECT_EQ(m.calls.waits, c.waits);
    // The next flush starts afresh.
    m.send("e");
    EXPECT_TRUE(batched_flush(m.b.get()));
    EXPECT_EQ(m.calls.sent.back(), "e");
  }
  // A player's seam sends at once and gives the send's own result.
  memory_batched player(false);
  EXPECT_TRUE(player.send("keys"));
  EXPECT_EQ(player.calls.sent, std::vector<std::string>{"keys"});
  player.calls.refusals = {EPERM};
  EXPECT_FALSE(player.send("keys"));
  EXPECT_STRNE(SDL_GetError(), "");
}

TEST(BatchedSeam, ReceivesBatchesInOrderAndFailsOnlyOnARealError) {
  memory_batched m(true);
  for (int n = 0; n < 100; ++n) m.calls.waiting.push_back({datagram_of(0, n, 1030), 5000});
  std::vector<received> got;
  uint8_t buffer[2048];
  size_t length;
  IPaddress from;
  while (m.io.receive(m.io.context, buffer, sizeof buffer, &length, &from) == 1) {
    got.push_back(
        {std::string(reinterpret_cast<char*>(buffer), length), SDLNet_Read16(&from.port)});
  }
  ASSERT_EQ(got.size(), 100u);
  for (int n = 0; n < 100; ++n) {
    EXPECT_EQ(got[n].bytes, datagram_of(0, n, 1030).substr(0, batch_datagram_size));
    EXPECT_EQ(got[n].port, 5000);
  }
  // A closed socket has nothing waiting; a read that fails says so.
  batched_socket closed;
  batched_init(&closed, true);
  EXPECT_EQ(batched_receive(&closed, buffer, sizeof buffer, &length, &from), 0);
  closed.calls.receive = [](void*, mmsghdr*, unsigned) {
    errno = ECONNREFUSED;
    return -1;
  };
  EXPECT_EQ(batched_receive(&closed, buffer, sizeof buffer, &length, &from), -1);
}

}  // namespace
