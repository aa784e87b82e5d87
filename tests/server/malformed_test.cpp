// Outside input the server must survive: every message cut short at every
// length, texts without their zero byte, and random datagrams. Each
// datagram is handed to the server in a heap block of exactly its size, and
// the buffer's capacity is that size too, so the sanitizer build reports any
// read or write past the bytes received.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/server/harness.h"

namespace {

void handle_exact(memory_server& m, const std::string& bytes, const IPaddress& from) {
  uint8_t* exact = new uint8_t[bytes.size()];
  if (!bytes.empty()) std::memcpy(exact, bytes.data(), bytes.size());
  uint8_t* own = m.s.packet->data;
  const int own_capacity = m.s.packet->maxlen;
  m.s.packet->data = exact;
  m.s.packet->maxlen = static_cast<int>(bytes.size());
  m.s.packet->len = static_cast<int>(bytes.size());
  m.s.packet->address = from;
  handle_datagram(&m.s);
  m.s.packet->data = own;
  m.s.packet->maxlen = own_capacity;
  delete[] exact;
}

struct snapshot {
  explicit snapshot(memory_server& m) : log(m.log()) {
    std::memcpy(clients, m.s.clients, sizeof clients);
  }
  // Nothing changed, nothing sent, and the log grew by `line` only.
  bool unchanged(memory_server& m, const std::string& line = "") const {
    return std::memcmp(clients, m.s.clients, sizeof clients) == 0 && log + line == m.log() &&
           m.sent.empty();
  }
  client clients[max_clients];
  std::string log;
};

// The two lines that need no field of the message, only its name and
// whether its sender holds a slot: said even for a datagram cut short.
std::string line_without_fields(const std::string& bytes, uint16_t port) {
  const message_kind kind =
      recognise_message(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (kind == message_connect && port == 5000) return "client 0 allready connected\n";
  if (kind == message_keys && port != 5000) return "discarded \"keys\" message\n";
  return "";
}

// A server with player 0 at port 5000, one tick into the race.
void set_up(memory_server& m) {
  ASSERT_EQ(m.join("known", 1, 5000), 0);
  m.s.tick = 1;
  m.take_sent();
}

TEST(ServerMalformed, EveryTruncationIsDroppedWithoutATraceButItsLine) {
  memory_server probe;
  const car after = replay_from_start("IIIII", probe.s.fun);
  const std::vector<std::pair<const char*, std::string>> messages = {
      {"connect", connect_bytes("bob", 5)},
      {"disconnect", disconnect_bytes()},
      {"keys in sync",
       keys_bytes(0, truncate_coordinate(after.x), truncate_coordinate(after.y), "IIIII")},
      {"keys out of sync", keys_bytes(0, 1, 2, "IIIII")},
      {"keys without characters", keys_bytes(0, 1, 2, "")},
  };
  for (const auto& [label, bytes] : messages) {
    for (size_t length = 0; length < bytes.size(); ++length) {
      for (uint16_t port : {5000, 6000}) {
        memory_server m;
        set_up(m);
        m.s.clients[0].tick = 0;
        const snapshot before(m);
        const std::string cut = bytes.substr(0, length);
        handle_exact(m, cut, address_of(port));
        EXPECT_TRUE(before.unchanged(m, line_without_fields(cut, port)))
            << label << " cut to " << length << " from " << port << ": " << m.log();
      }
    }
    // The whole message does act, so the cases above are not vacuous.
    memory_server m;
    set_up(m);
    m.s.clients[0].tick = 0;
    const snapshot before(m);
    handle_exact(m, bytes, address_of(label[0] == 'c' ? 6000 : 5000));
    EXPECT_FALSE(before.unchanged(m)) << label;
  }
}

TEST(ServerMalformed, TextsWithoutTheirZeroByteAreDropped) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"connect name runs to the end", std::string("connect\0bob", 11)},
      {"connect name of 1016 bytes", std::string("connect\0", 8) + std::string(1016, 'n')},
      {"keys run to the end", std::string("keys\0\0\0\0\0\0\0\0\0\0\0\0\0IIII", 21)},
      {"keys fill the buffer",
       std::string("keys\0\0\0\0\0\0\0\0\0\0\0\0\0", 17) + std::string(1024 - 17, 'I')},
      {"name without zero", std::string("disconnect")},
  };
  for (const auto& [label, bytes] : cases) {
    for (uint16_t port : {5000, 6000}) {
      memory_server m;
      set_up(m);
      m.s.clients[0].tick = 0;
      const snapshot before(m);
      handle_exact(m, bytes, address_of(port));
      EXPECT_TRUE(before.unchanged(m, line_without_fields(bytes, port)))
          << label << " from " << port;
    }
  }
}

TEST(ServerMalformed, LengthBeyondTheBufferIsNotTrusted) {
  memory_server m;
  set_up(m);
  const snapshot before(m);
  std::memset(m.s.packet->data, 'I', packet_capacity);
  std::memcpy(m.s.packet->data, "keys\0\0\0\0\0\0\0\0\0\0\0\0\0", 17);
  m.s.packet->len = 5000;
  m.s.packet->address = address_of(5000);
  handle_datagram(&m.s);
  m.s.packet->len = -3;
  handle_datagram(&m.s);
  EXPECT_TRUE(before.unchanged(m));
}

TEST(ServerMalformed, RandomDatagramsNeitherCrashNorBreakTheTable) {
  std::mt19937 rng(20240601);
  const std::vector<std::string> prefixes = {
      "", std::string("connect\0", 8), std::string("keys\0", 5), std::string("disconnect\0", 11)};
  memory_server m;
  set_up(m);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = prefixes[static_cast<size_t>(round) % prefixes.size()];
    // Every fourth datagram fills the whole buffer; the others have random
    // lengths. Bytes are drawn mostly from key letters so that keys replay.
    const size_t length = round % 4 == 0 ? packet_capacity : rng() % (packet_capacity + 1);
    while (bytes.size() < length) {
      const uint32_t r = rng();
      bytes += static_cast<char>(r % 3 == 0 ? r >> 8 : 'A' + (r >> 8) % 16);
    }
    bytes.resize(length);
    // The first tick of a keys datagram near the player's clock, now and then.
    if (bytes.size() >= 9 && bytes.compare(0, 5, std::string("keys\0", 5)) == 0 && round % 3 == 0) {
      const uint32_t t = static_cast<uint32_t>(m.s.clients[0].tick) + rng() % 8;
      for (int i = 0; i < 4; ++i)
        bytes[5 + static_cast<size_t>(i)] = static_cast<char>(t >> (24 - 8 * i));
    }
    const uint16_t port = static_cast<uint16_t>(5000 + rng() % 40);
    handle_exact(m, bytes, address_of(port));
    m.sent.clear();
    if (round % 100 == 0) ++m.s.tick;
  }
  int active = 0;
  for (const client& c : m.s.clients) {
    EXPECT_NE(std::memchr(c.pseudo, 0, sizeof c.pseudo), nullptr);
    EXPECT_TRUE(c.active == 0 || c.active == 1);
    active += c.active;
  }
  EXPECT_GT(active, 1);  // random connects did join
}

}  // namespace
