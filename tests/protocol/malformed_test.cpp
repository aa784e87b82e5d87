// Datagrams that are short, lack a zero byte or are random: every parse
// refuses them or reads only bytes that were received. Each datagram lives in
// a heap block of exactly its size, so the sanitizer build catches a read
// past the end.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "describe.h"
#include "protocol/protocol.h"

namespace {

// Runs every parser over the datagram; all of them must come back. Counts
// the accepted parses per kind, to show that the fuzzing reaches the fields.
void parse_everything(const uint8_t* data, size_t size, int* accepted) {
  recognise_message(data, size);
  for (int k = message_connect; k <= message_finish; ++k)
    if (describe(static_cast<message_kind>(k), data, size) != "fail") ++accepted[k];
}

void expect_every_kind_accepted(const int* accepted) {
  for (int k = message_connect; k <= message_finish; ++k)
    EXPECT_GT(accepted[k], 0) << message_kind_name(static_cast<message_kind>(k));
}

// What a successful parse hands out must lie inside the datagram, each text
// ending on a zero byte of it.
void check_within(const uint8_t* data, size_t size) {
  auto inside = [&](const char* p, size_t n) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    ASSERT_GE(b, data);
    ASSERT_LT(static_cast<size_t>(b - data), size);
    ASSERT_LT(n, size - static_cast<size_t>(b - data));
    ASSERT_EQ(b[n], 0);
  };
  connect_message c;
  if (parse_connect(data, size, &c)) {
    inside(c.name, c.name_length);
    ASSERT_GE(size, connect_size(c.name_length));
  }
  keys_message k;
  if (parse_keys(data, size, &k)) {
    inside(k.keys, k.key_count);
    ASSERT_GE(size, keys_size(k.key_count));
  }
  track_message t;
  if (parse_track(data, size, &t)) {
    inside(t.name, t.name_length);
    ASSERT_GE(size, track_size(t.name_length));
  }
  positions_message p;
  if (parse_positions(data, size, &p)) {
    ASSERT_GE(size, positions_header_size);
    positions_entry e;
    for (size_t i = 0; i < p.count; ++i)
      ASSERT_EQ(read_positions_entry(&p, i, &e), size >= positions_size(i + 1)) << i;
  }
  collision_message m;
  if (parse_collision(data, size, &m)) {
    ASSERT_GE(size, collision_size);
  }
  finish_message f;
  if (parse_finish(data, size, &f)) {
    finish_entry e;
    while (next_finish_entry(&f, &e)) inside(e.text, e.text_length);
    ASSERT_EQ(f.next, f.count);
  }
}

TEST(ProtocolMalformed, EveryTruncationIsRefused) {
  for (const sample& s : samples()) {
    SCOPED_TRACE(s.label);
    for (size_t length = 0; length < s.bytes.size(); ++length) {
      exact_copy copy(s.bytes.substr(0, length));
      std::string got = describe(s.kind, copy.data, copy.size);
      if (s.kind == message_positions && length >= positions_header_size) {
        // The header alone is usable (the bot reads only the two ticks); the
        // entries cut off are not handed out.
        EXPECT_NE(got.find(" short"), std::string::npos) << length << ": " << got;
      } else {
        EXPECT_EQ(got, "fail") << length;
      }
      check_within(copy.data, copy.size);
    }
    EXPECT_EQ(describe(s.kind, s.bytes), s.parsed);
  }
}

TEST(ProtocolMalformed, TextWithoutItsZeroByteIsRefused) {
  const struct {
    message_kind kind;
    std::string bytes;
    // clang-format off
  } cases[] = {
      // The name runs into the colour and then the end of the datagram.
      {message_connect, BYTES("connect\0" "Bob" "\x00")},
      {message_connect, BYTES("connect\0" "Bob")},
      {message_keys, BYTES("keys\0" "\x00\x00\x00\x01" "\x00\x00\x00\x02" "\x00\x00\x00\x03" "IIII")},
      {message_track, BYTES("track\0" "\x01" "Beach" "\x00\x00\x4e\x20" "\x00\x00\x00")},
      {message_finish, BYTES("finish\0" "\x00\x01" "Bob : 97")},
      // Count says two, the datagram holds one entry.
      {message_finish, BYTES("finish\0" "\x00\x02" "Bob : 97\0" "\x00\x03")},
      {message_finish, BYTES("finish\0" "\x00\x02" "Bob : 97\0" "\x00\x03" "A")},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(describe(c.kind, c.bytes), "fail") << c.bytes;
}

TEST(ProtocolMalformed, PositionsEntriesStopAtTheCountAndTheBytes) {
  // Count 3 but only one entry received, then a count of 0 with bytes after.
  exact_copy more(
      BYTES("positions\0"
            "\x00\x00\x00\x01"
            "\x00\x00\x00\x02"
            "\x00\x03"
            "\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00\x07"
            "\x00\x01"));
  EXPECT_EQ(describe(message_positions, more.data, more.size),
            "positions server=1 player=2 count=3 [1,2,3,4,5,6,7] short");
  exact_copy fewer(
      BYTES("positions\0"
            "\x00\x00\x00\x01"
            "\x00\x00\x00\x02"
            "\x00\x00"
            "\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00\x07"));
  EXPECT_EQ(describe(message_positions, fewer.data, fewer.size),
            "positions server=1 player=2 count=0");
  positions_message m;
  ASSERT_TRUE(parse_positions(more.data, more.size, &m));
  positions_entry e;
  EXPECT_FALSE(read_positions_entry(&m, SIZE_MAX / 14 + 5, &e));  // no overflow of the offset
}

// Random bytes, most of them starting with a real name so that the parsers
// get past the name and into the fields.
TEST(ProtocolMalformed, FuzzRandomDatagrams) {
  std::mt19937 random(12345);
  const char* const names[] = {"connect",   "disconnect", "keys",         "track",
                               "positions", "collision",  "disconnected", "finish"};
  uint8_t buffer[packet_capacity];
  int accepted[message_finish + 1] = {};
  for (int round = 0; round < 20000; ++round) {
    size_t size = random() % (round % 10 == 0 ? packet_capacity + 1 : 64);
    // Short datagrams get many zero bytes so that texts end inside them.
    for (size_t i = 0; i < size; ++i)
      buffer[i] = random() % 4 == 0 ? 0 : static_cast<uint8_t>(random());
    if (random() % 8 != 0) {
      const char* name = names[random() % 8];
      size_t n = std::strlen(name) + 1;
      std::memcpy(buffer, name, n < size ? n : size);
    }
    exact_copy copy(buffer, size);
    parse_everything(copy.data, copy.size, accepted);
    check_within(copy.data, copy.size);
    if (HasFatalFailure()) FAIL() << "round " << round;
  }
  expect_every_kind_accepted(accepted);
}

TEST(ProtocolMalformed, FuzzMutatedValidDatagrams) {
  std::mt19937 random(54321);
  int accepted[message_finish + 1] = {};
  for (int round = 0; round < 20000; ++round) {
    const sample& s = samples()[random() % samples().size()];
    std::string bytes = s.bytes;
    int mutations = 1 + random() % 4;
    for (int m = 0; m < mutations; ++m) {
      size_t at = bytes.empty() ? 0 : random() % bytes.size();
      switch (random() % 6) {
        case 0:
          if (!bytes.empty()) bytes[at] = static_cast<char>(random());
          break;
        case 1:
          if (!bytes.empty()) bytes[at] = 0;
          break;
        case 2:
          if (!bytes.empty()) bytes[at] = 'x';  // a zero byte may vanish
          break;
        case 3:
          bytes.insert(at, 1, static_cast<char>(random()));
          break;
        case 4:
          if (!bytes.empty()) bytes.erase(at, 1);
          break;
        default:
          bytes.resize(bytes.empty() ? 0 : random() % bytes.size());
          break;
      }
    }
    exact_copy copy(bytes);
    parse_everything(copy.data, copy.size, accepted);
    check_within(copy.data, copy.size);
    if (HasFatalFailure()) FAIL() << "round " << round << " from " << s.label;
  }
  expect_every_kind_accepted(accepted);
}

}  // namespace
