// Nothing is allocated per tick: every heap allocation of the process is
// counted (heap.h) while a full table of 32 players sends keys every tick and
// receives positions, with corrections and lap reports among them. Built
// without the sanitizers, whose own allocator this would bypass.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/server/harness.h"
#include "tests/server/heap.h"

namespace {

// A seam without allocations of its own: prebuilt "keys" datagrams, one per
// player and tick, first tick patched to the player's clock.
struct quiet_io {
  uint8_t keys[max_clients][32];
  size_t keys_size;
  int next = 0;
  long sent = 0;
  const server_state* s = nullptr;
};

int quiet_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                  IPaddress* sender) {
  quiet_io* q = static_cast<quiet_io*>(context);
  if (q->next >= max_clients || capacity < q->keys_size) return 0;
  const int i = q->next++;
  uint8_t* k = q->keys[i];
  const uint32_t t = static_cast<uint32_t>(q->s->clients[i].tick);
  k[5] = static_cast<uint8_t>(t >> 24);
  k[6] = static_cast<uint8_t>(t >> 16);
  k[7] = static_cast<uint8_t>(t >> 8);
  k[8] = static_cast<uint8_t>(t);
  // Player 0 reports a wrong position every 50 ticks and is corrected.
  k[12] = (i == 0 && q->s->tick % 50 == 0) ? 0 : static_cast<uint8_t>(540 & 0xff);
  std::memcpy(buffer, k, q->keys_size);
  *length = q->keys_size;
  *sender = address_of(static_cast<uint16_t>(5000 + i));
  return 1;
}

bool quiet_send(void* context, const uint8_t*, size_t, const IPaddress&) {
  ++static_cast<quiet_io*>(context)->sent;
  return true;
}

TEST(ServerAllocations, NoneInTicksWithAFullTable) {
  memory_server m;
  m.s.nb_laps = 1000;
  for (int i = 0; i < max_clients; ++i) {
    ASSERT_EQ(m.join("p" + std::to_string(i), 0, static_cast<uint16_t>(5000 + i)), i);
  }
  m.take_sent();
  FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  std::fputs("warm up the stream's buffer\n", sink);
  std::fclose(m.s.log);
  m.s.log = sink;

  quiet_io q;
  const std::string keys = keys_bytes(0, 540, 50, "A");
  q.keys_size = keys.size();
  for (auto& k : q.keys) std::memcpy(k, keys.data(), keys.size());
  q.s = &m.s;
  m.s.io = datagram_io{quiet_receive, quiet_send, nullptr, &q};

  q.next = 0;
  ASSERT_FALSE(m.tick());            // one tick to warm up
  m.s.clients[3].car.lap_state = 1;  // a lap to report in the counted ticks

  heap_counting = true;
  for (int t = 0; t < 200; ++t) {
    q.next = 0;
    if (m.tick()) break;
  }
  heap_counting = false;
  EXPECT_EQ(heap_allocations, 0);
  EXPECT_EQ(m.s.tick, 201);
  // 32 positions per tick, but none to player 0 in the first (its first
  // keys were out of sync), and 5 corrections.
  EXPECT_EQ(q.sent, 201 * 32 - 1 + 5);
  m.s.log = std::fopen("/dev/null", "w");  // the harness closes it
  std::fclose(sink);
}

}  // namespace
