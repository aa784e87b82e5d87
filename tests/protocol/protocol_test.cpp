// Exact bytes of every message, the number encodings, and the bounded
// reader and writer.

#include "protocol/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "describe.h"

namespace {

const sample& sample_named(const std::string& label) {
  // The labels tie build_cases() to samples(), so a mistyped label ends in the failure below
  // instead of passing unnoticed.
  for (const sample& s : samples())
    if (label == s.label) return s;
  ADD_FAILURE() << "no sample " << label;
  // The function returns a reference, so the fallback has to outlive the call; being static, it
  // does.
  static const sample none{"", message_unknown, "", ""};
  return none;
}

// The explicit size keeps zero bytes, which nearly every message contains; a string built from the
// pointer alone would end at the first one.
std::string as_string(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Goes out as [123,0,6283,3,1,0,1] in the "positions" sample: coordinates lose their fraction
// towards zero, so -0.5 becomes 0, and the angle is sent in thousandths, 6.2831 as 6283.
car sample_car() {
  car c{};
  c.x = 123.9f;
  c.y = -0.5f;
  c.angle = 6.2831f;
  c.color = 3;
  c.braking = 1;
  c.reversing = 0;
  c.stopped = 1;
  return c;
}

// Goes out as [65535,4464,0,1,0,1,0]: -1.5 truncates to -1, which is 65535 in 16 bits, 70000 -
// 65536 = 4464, and colour 65537 wraps to 1.
car other_car() {
  car c{};
  c.x = -1.5f;
  c.y = 70000.7f;  // only the low 16 bits go out
  c.angle = 0.0f;
  c.color = 65537;
  c.braking = 0;
  c.reversing = 1;
  c.stopped = 0;
  return c;
}

using build_fn = std::function<size_t(uint8_t* buffer, size_t capacity)>;

struct build_case {
  const char* sample;
  build_fn build;
};

// Each case builds the datagram of the sample it names, with the same field values. The buffer and
// capacity are parameters so that one table serves both the exact-byte test and the capacity test.
const std::vector<build_case>& build_cases() {
  // clang-format off
  static const std::vector<build_case> cases = {
      {"connect", [](uint8_t* b, size_t n) { return build_connect(b, n, "Bob", 7); }},
      {"connect empty name", [](uint8_t* b, size_t n) { return build_connect(b, n, "", 258); }},
      {"disconnect", [](uint8_t* b, size_t n) { return build_disconnect(b, n); }},
      {"keys",
       [](uint8_t* b, size_t n) { return build_keys(b, n, 0x01020304u, -1, 2147483647, "IAP", 3); }},
      {"keys without characters",
       [](uint8_t* b, size_t n) { return build_keys(b, n, 42, 300, -300, "", 0); }},
      {"track", [](uint8_t* b, size_t n) { return build_track(b, n, 1, "Beach", 20000, 10); }},
      {"positions alone",
       [](uint8_t* b, size_t n) {
         writer w = begin_positions(b, n, 10);
         // The player tick lies before the entries in the datagram but is given only here, at the
         // end, so building is a fixed sequence of begin, append and end.
         return end_positions(&w, 7);
       }},
      {"positions",
       [](uint8_t* b, size_t n) {
         car a = sample_car();
         car c = other_car();
         writer w = begin_positions(b, n, 0x80000001u);
         append_positions_car(&w, &a);
         // The first car goes in directly and the second as a ready-made entry, so both ways of
         // appending are held to the same byte layout.
         append_positions_entry(&w, positions_entry_of(&c));
         return end_positions(&w, 0xfffffffeu);
       }},
      {"collision",
       [](uint8_t* b, size_t n) {
         car c{};
         c.x = 0.0f;
         c.y = -0.5f;
         // Adding 100 and scaling gives just under 6553600, which truncates to 6553599. The sample
         // therefore reads back -1/65536, about -1.52587891e-05, and not 0.
         c.speed = -std::ldexp(1.0f, -50);
         c.angle = 1.25f;
         return build_collision(b, n, 5, &c);
       }},
      {"disconnected", [](uint8_t* b, size_t n) { return build_disconnected(b, n); }},
      {"finish",
       [](uint8_t* b, size_t n) {
         writer w = begin_finish(b, n);
         append_finish_entry(&w, "Bob", 97, 3);
         append_finish_entry(&w, "Al", 0, 258);
         // The caller supplies the number of entries here, while positions messages take a tick at
         // this point and end up with the right count without being told.
         return end_finish(&w, 2);
       }},
      {"finish empty",
       [](uint8_t* b, size_t n) {
         writer w = begin_finish(b, n);
         return end_finish(&w, 0);
       }},
  };
  // clang-format on
  return cases;
}

TEST(ProtocolLayout, BuildersWriteExactBytes) {
  for (const build_case& c : build_cases()) {
    SCOPED_TRACE(c.sample);
    uint8_t buffer[packet_capacity];
    // The fill is not zero, so a zero byte that a builder forgot to write shows up as 0xaa in the
    // comparison.
    std::memset(buffer, 0xaa, sizeof buffer);
    size_t length = c.build(buffer, sizeof buffer);
    EXPECT_EQ(as_string(buffer, length), sample_named(c.sample).bytes);
  }
}

TEST(ProtocolLayout, EverySampleParsesToItsFields) {
  for (const sample& s : samples()) {
    SCOPED_TRACE(s.label);
    EXPECT_EQ(recognise_message(reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size()),
              s.kind);
    EXPECT_EQ(describe(s.kind, s.bytes), s.parsed);
    // Another parser never accepts it: names are compared exactly.
    for (int k = message_connect; k <= message_finish; ++k) {
      if (k != s.kind) {
        EXPECT_EQ(describe(static_cast<message_kind>(k), s.bytes), "fail") << k;
      }
    }
  }
}

TEST(ProtocolLayout, SizesFollowTheTable) {
  uint8_t b[packet_capacity];
  // The sizes add up the name with its zero byte and the fields: connect is 8 + (10 + 1) + 2 = 21
  // bytes here, and keys below is 5 + 12 + (4 + 1) = 22.
  EXPECT_EQ(build_connect(b, sizeof b, "Checkpoint", 0), connect_size(10));
  EXPECT_EQ(build_disconnect(b, sizeof b), disconnect_size);
  EXPECT_EQ(build_keys(b, sizeof b, 0, 0, 0, "IIII", 4), keys_size(4));
  EXPECT_EQ(build_track(b, sizeof b, 0, "Forest", 0, 1), track_size(6));
  EXPECT_EQ(build_disconnected(b, sizeof b), disconnected_size);
  car c{};
  EXPECT_EQ(build_collision(b, sizeof b, 0, &c), collision_size);
  // 10 bytes of name, 4 of tick and four values of 4 bytes each.
  EXPECT_EQ(collision_size, 30u);
  EXPECT_EQ(disconnect_size, 11u);
  EXPECT_EQ(disconnected_size, 13u);
}

TEST(ProtocolLayout, TrailingBytesAreIgnored) {
  for (const sample& s : samples()) {
    SCOPED_TRACE(s.label);
    // The added bytes begin with a zero byte, so a parser that looked for the last terminator
    // instead of the first would give a different text.
    EXPECT_EQ(describe(s.kind, s.bytes + BYTES("\0zz\xff")), s.parsed);
  }
}

TEST(ProtocolLayout, KeysCharactersPointIntoTheDatagram) {
  const std::string& bytes = sample_named("keys").bytes;
  keys_message m;
  ASSERT_TRUE(parse_keys(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &m));
  // 5 bytes of name and three 4-byte numbers come before the characters, hence 17. The pointer
  // refers to the datagram itself and is valid only as long as those bytes are.
  EXPECT_EQ(m.keys, bytes.data() + 17);
  EXPECT_EQ(m.key_count, 3u);
  EXPECT_EQ(static_cast<int32_t>(m.first_tick), 16909060);
}

TEST(ProtocolLayout, FullestPositionsAndFinishFit) {
  uint8_t buffer[packet_capacity];
  car c = sample_car();
  writer w = begin_positions(buffer, sizeof buffer, 1);
  for (int i = 0; i < 31; ++i) append_positions_car(&w, &c);
  // A header of 20 bytes and 31 entries of 14 bytes: 20 + 434 = 454.
  ASSERT_EQ(end_positions(&w, 2), 454u);
  positions_message m;
  ASSERT_TRUE(parse_positions(buffer, 454, &m));
  EXPECT_EQ(m.count, 31);
  positions_entry e;
  EXPECT_TRUE(read_positions_entry(&m, 30, &e));
  EXPECT_EQ(e.angle, 6283);

  char name[80];
  std::memset(name, 'n', 79);
  name[79] = 0;
  w = begin_finish(buffer, sizeof buffer);
  // INT32_MIN has the longest decimal form, 11 characters. An entry then takes 79 + 3 for " : " +
  // 11 + 1 zero byte + 2 for the colour = 96 bytes, and ten of them after the 9-byte header make
  // 969.
  for (int i = 0; i < 10; ++i) append_finish_entry(&w, name, INT32_MIN, 15);
  ASSERT_EQ(end_finish(&w, 10), 969u);
  finish_message f;
  ASSERT_TRUE(parse_finish(buffer, 969, &f));
  finish_entry fe;
  int n = 0;
  while (next_finish_entry(&f, &fe)) {
    EXPECT_EQ(std::string(fe.text, fe.text_length), std::string(name) + " : -2147483648");
    EXPECT_EQ(fe.color, 15);
    ++n;
  }
  EXPECT_EQ(n, 10);
}

// Every builder, given less room than its message needs, writes nothing past
// the room it was given and reports 0.
TEST(ProtocolLayout, BuildersNeverPassTheirCapacity) {
  for (const build_case& c : build_cases()) {
    SCOPED_TRACE(c.sample);
    size_t full = sample_named(c.sample).bytes.size();
    for (size_t capacity = 0; capacity < full; ++capacity) {
      uint8_t buffer[packet_capacity];
      std::memset(buffer, 0xaa, sizeof buffer);
      EXPECT_EQ(c.build(buffer, capacity), 0u) << capacity;
      // Only the bytes from capacity on are checked: a refused message may leave its beginning in
      // the room it was given.
      for (size_t i = capacity; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 0xaa) << capacity << " " << i;
    }
    uint8_t exact[packet_capacity];
    // Exactly enough room has to succeed, which rules out a bound that is one byte too strict.
    EXPECT_EQ(c.build(exact, full), full);
  }
}

TEST(ProtocolLayout, OverfullMessagesAreRefused) {
  uint8_t buffer[packet_capacity];
  car c = sample_car();
  writer w = begin_positions(buffer, sizeof buffer, 1);
  for (int i = 0; i < 71; ++i) append_positions_car(&w, &c);
  // 20 + 71 * 14 = 1014 bytes, the most whole entries that fit in a packet.
  EXPECT_EQ(w.pos, positions_size(71));
  append_positions_car(&w, &c);  // 1028 bytes would not fit
  EXPECT_TRUE(w.failed);
  // A failed writer makes the end call report 0, so callers can append without checking and test
  // only the final length.
  EXPECT_EQ(end_positions(&w, 0), 0u);

  char name[80];
  std::memset(name, 'n', 79);
  name[79] = 0;
  w = begin_finish(buffer, sizeof buffer);
  for (int i = 0; i < 11; ++i) append_finish_entry(&w, name, INT32_MIN, 15);
  // 9 + 11 * 96 = 1065 bytes, more than a packet holds.
  EXPECT_EQ(end_finish(&w, 11), 0u);

  std::string long_name(1020, 'x');
  EXPECT_EQ(build_connect(buffer, sizeof buffer, long_name.c_str(), 0), 0u);
  // Dropping 7 characters leaves 1013, and 8 + 1013 + 1 + 2 = 1024 fills the packet to its last
  // byte; the full 1020 characters would need 1031.
  EXPECT_EQ(build_connect(buffer, sizeof buffer, long_name.c_str() + 7, 0), 1024u);
}

TEST(ProtocolLayout, CollisionQuantisesTheCarToWhatThePlayerDecodes) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> position(0.0f, 2000.0f), speed(-4.0f, 9.0f),
      angle(0.0f, 6.2831855f);
  for (int i = 0; i < 2000; ++i) {
    car c{};
    c.x = position(random);
    c.y = position(random);
    c.speed = speed(random);
    c.angle = angle(random);
    c.old_x = 1.5f;
    c.sector = 7;
    c.laps = 2;
    // build_collision changes the car it is given, writing the rounded values back, so the
    // original has to be saved first.
    const car before = c;
    uint8_t buffer[collision_size];
    ASSERT_EQ(build_collision(buffer, sizeof buffer, 99, &c), collision_size);
    collision_message m;
    ASSERT_TRUE(parse_collision(buffer, sizeof buffer, &m));
    EXPECT_EQ(m.tick, 99u);
    // The server's car holds exactly what the player adopts...
    EXPECT_EQ(m.x, c.x);
    EXPECT_EQ(m.y, c.y);
    EXPECT_EQ(m.speed, c.speed);
    EXPECT_EQ(m.angle, c.angle);
    // ...within one step of 1/65536 (plus float rounding) of what it was...
    EXPECT_NEAR(c.x, before.x, 1.0 / 32768);
    EXPECT_NEAR(c.speed, before.speed, 1.0 / 65536);
    EXPECT_NEAR(c.angle, before.angle, 1.0 / 65536);
    // ...and a second correction sends the same values again.
    car again = c;
    // Sending the corrected car again must not move it further. Without that, repeated corrections
    // would let the values drift down step by step.
    uint8_t second[collision_size];
    build_collision(second, sizeof second, 99, &again);
    EXPECT_EQ(std::memcmp(&again, &c, sizeof c), 0);
    EXPECT_EQ(as_string(second, sizeof second), as_string(buffer, sizeof buffer));
    // Fields that the message does not carry stay as they were; the values set before the call are
    // there to make a change visible.
    EXPECT_EQ(c.old_x, 1.5f);
    EXPECT_EQ(c.sector, 7);
    EXPECT_EQ(c.laps, 2);
  }
}

TEST(ProtocolLayout, CollisionThatDoesNotFitLeavesTheCar) {
  car c = sample_car();
  // 0.3 is not a multiple of 1/65536, so rounding would change it. With one byte too few nothing
  // can be sent, and a car rounded anyway would no longer match what the player holds.
  c.speed = 0.3f;
  const car before = c;
  uint8_t buffer[collision_size];
  EXPECT_EQ(build_collision(buffer, collision_size - 1, 0, &c), 0u);
  EXPECT_EQ(std::memcmp(&before, &c, sizeof c), 0);
}

// ---------------------------------------------------------------------------

struct fixed_case {
  float v;
  uint32_t q;
};

// The encoding is (v + 100) * 65536 with the fraction cut off, so -0.5 gives 99.5 * 65536 =
// 6520832. It covers -100 up to just below 65436; values outside are clamped to 0 or 0xffffffff,
// and NaN gives 0.
TEST(ProtocolEncoding, OffsetFixedPoint) {
  // clang-format off
  const fixed_case cases[] = {
      {0.0f, 6553600},
      {-0.0f, 6553600},
      {-0.5f, 6520832},
      {1.25f, 6635520},
      {-std::ldexp(1.0f, -50), 6553599},  // 100 - 2^-50 is exact in the extended sum
      {-std::ldexp(1.0f, -57), 6553599},
      {-std::ldexp(1.0f, -58), 6553600},  // rounds (to even) onto 100
      {-std::ldexp(1.0f, -70), 6553600},
      {std::ldexp(1.0f, -17), 6553600},
      {std::ldexp(1.0f, -16), 6553601},
      {-std::ldexp(1.0f, -16), 6553599},
      {-std::ldexp(1.0f, -17), 6553599},
      {-100.0f, 0},
      {-99.99999f, 0},
      {512.3f, 40127692},
      {32667.998f, 2147483520},
      {65435.996f, 4294967040u},                      // the last float below 65436
      {65436.0f, 0xffffffffu},                        // q = 2^32: clamped
      {-150.0f, 0},                                   // below the range: clamped
      {70000.0f, 0xffffffffu},                        // past u32: clamped
      {std::numeric_limits<float>::infinity(), 0xffffffffu},
      {-std::numeric_limits<float>::infinity(), 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  // clang-format on
  for (const fixed_case& c : cases) EXPECT_EQ(offset_fixed_point(c.v), c.q) << c.v;
}

// Decoding is q / 65536 - 100, rounded to float: 33554432 / 65536 = 512 gives 412. Near the top
// floats are coarser than 1/65536, so 0xffffffff, just below 65436, comes out as 65436 itself.
TEST(ProtocolEncoding, OffsetFixedPointDecodes) {
  // clang-format off
  const fixed_case cases[] = {
      {0.0f, 6553600},
      {-0.5f, 6520832},
      {1.25f, 6635520},
      {-1.0f / 65536, 6553599},
      {-100.0f, 0},
      {32668.0f, 0x7fffffffu},  // 32667.99998... rounds to float once
      {65436.0f, 0xffffffffu},  // read as unsigned
      {412.0f, 33554432},
  };
  // clang-format on
  for (const fixed_case& c : cases) EXPECT_EQ(offset_fixed_point_value(c.q), c.v) << c.q;
}

#if LDBL_MANT_DIG == 64
// Where long double is the x87 extended format, q as that format forms it:
// the integer computation must agree with it for every float of the range,
// and a little beyond at both ends.
uint32_t extended_offset_fixed_point(float v) {
  const long double q = (static_cast<long double>(v) + 100.0L) * 65536.0L;
  // The negated comparison also catches NaN, for which every ordered comparison is false. Both
  // range checks have to come before the cast, because converting a value that does not fit in
  // uint32_t is undefined.
  if (!(q >= 0.0L)) return 0;
  if (q >= 4294967296.0L) return 0xffffffffu;
  return static_cast<uint32_t>(q);
}

// For floats of one sign the bit patterns, read as integers, increase with the magnitude, so a
// range of patterns covers every float between two values.
uint32_t bits_of(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Compares the two forms on the float bit patterns first..last, every
// `stride`-th one; returns the first that differs, or `none`.
constexpr uint64_t none = ~uint64_t{0};
uint64_t first_difference(uint32_t first, uint32_t last, uint32_t stride) {
  // The counter has 64 bits so that adding the stride near the top of the 32-bit range cannot wrap
  // round and keep the loop running.
  for (uint64_t b = first; b <= last; b += stride) {
    float v;
    const uint32_t bits = static_cast<uint32_t>(b);
    std::memcpy(&v, &bits, sizeof v);
    if (offset_fixed_point(v) != extended_offset_fixed_point(v)) return b;
  }
  return none;
}

TEST(ProtocolEncoding, OffsetFixedPointAgreesWithTheExtendedSumForEveryFloat) {
  // The sanitizers' instrumentation makes the full sweep too slow: there,
  // every 61st float, which still meets every exponent.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
  const uint32_t stride = 61;
#else
  const uint32_t stride = 1;
#endif
  // 0 up to a little past 65436, and -0 down to a little past -100.
  const uint32_t ranges[2][2] = {{0u, bits_of(65436.0f) + 1024},
                                 {0x80000000u, bits_of(-100.0f) + 1024}};
  // hardware_concurrency() may return 0 when the number is unknown; the lower bound then gives 2
  // workers. Each of the two ranges is split into this many parts, so twice as many threads run.
  const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::pair<uint32_t, uint32_t>> parts;
  for (const auto& r : ranges) {
    // Rounding the length down to a multiple of the stride makes each part start where a single
    // sweep would have stepped, so splitting does not change which floats are tested. The last
    // part takes the remainder.
    const uint32_t length = (r[1] - r[0]) / workers / stride * stride;
    for (unsigned k = 0; k < workers; ++k)
      parts.emplace_back(r[0] + k * length, k + 1 == workers ? r[1] : r[0] + (k + 1) * length - 1);
  }
  // Sized before any thread starts and not resized afterwards. Each thread writes only its own
  // element, so no lock is needed.
  std::vector<uint64_t> found(parts.size(), none);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < parts.size(); ++i)
    threads.emplace_back(
        [&, i] { found[i] = first_difference(parts[i].first, parts[i].second, stride); });
  // Joining comes before the results are read, since a part that is still running would look like
  // one without a difference.
  for (std::thread& t : threads) t.join();
  for (uint64_t b : found) {
    // A part stops at its first difference, so a broken encoding reports at most one float per
    // part instead of flooding the output.
    if (b == none) continue;
    float v;
    const uint32_t bits = static_cast<uint32_t>(b);
    std::memcpy(&v, &bits, sizeof v);
    ADD_FAILURE() << std::hexfloat << v << ": " << offset_fixed_point(v) << " against "
                  << extended_offset_fixed_point(v);
  }
  // The tiny negatives where the extended sum rounds, each way.
  for (float v : {-0x1p-58f, -0x1.000002p-58f, -0x1p-57f, -0x1p-149f, -0x1.fffffep-59f})
    EXPECT_EQ(offset_fixed_point(v), extended_offset_fixed_point(v)) << std::hexfloat << v;
}
#endif

// Truncation goes towards zero on both sides, so -1.9 gives -1 and not -2. Values beyond int32_t
// stop at its ends and NaN gives 0, cases in which a plain cast would be undefined.
TEST(ProtocolEncoding, TruncatedCoordinate) {
  const struct {
    float v;
    int32_t expected;
    // clang-format off
  } cases[] = {
      {0.0f, 0},         {1.9f, 1},
      {-1.9f, -1},       {-0.5f, 0},
      {512.999f, 512},   {-2147483648.0f, INT32_MIN},
      {2147483520.0f, 2147483520},
      {3e9f, INT32_MAX}, {-3e9f, INT32_MIN},
      {std::numeric_limits<float>::infinity(), INT32_MAX},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(truncate_coordinate(c.v), c.expected) << c.v;
}

TEST(ProtocolEncoding, KeyCharacters) {
  for (int keys = 0; keys < 16; ++keys) {
    EXPECT_EQ(key_character(keys), 'A' + keys);
    // The two functions must be inverses for all 16 combinations, because the keys travel as one
    // character each.
    EXPECT_EQ(key_value(key_character(keys)), keys);
  }
  EXPECT_EQ(key_character(0), 'A');
  EXPECT_EQ(key_character(KEY_ACCEL), 'I');
  EXPECT_EQ(key_character(KEY_ACCEL | KEY_BRAKE | KEY_LEFT | KEY_RIGHT), 'P');
  // The value is the distance from 'A' and is not limited to 0..15: '@' gives -1, whose low four
  // bits are all set, and 'Q' gives 16, whose low four bits are clear.
  EXPECT_EQ(key_value('@') & 15, 15);                   // just before 'A': all four keys
  EXPECT_EQ(key_value('Q') & 15, 0);                    // just after 'P': none
  // As a signed byte 0xc1 is -63, and -63 - 65 = -128.
  EXPECT_EQ(key_value(static_cast<char>(0xc1)), -128);  // read as signed 8-bit
}

TEST(ProtocolEncoding, PositionsEntryOfACar) {
  car c = sample_car();
  positions_entry e = positions_entry_of(&c);
  EXPECT_EQ(e.x, 123);
  EXPECT_EQ(e.y, 0);
  EXPECT_EQ(e.angle, 6283);
  EXPECT_EQ(e.color, 3);
  c.x = -2.0f;
  c.angle = 6.2831855f;  // the largest angle: 6283
  c.braking = -1;
  e = positions_entry_of(&c);
  // Negative numbers keep their low 16 bits in two's complement: -2 becomes 0xfffe and the braking
  // value of -1 becomes 0xffff.
  EXPECT_EQ(e.x, 0xfffe);
  EXPECT_EQ(e.angle, 6283);
  EXPECT_EQ(e.braking, 0xffff);
}

// ---------------------------------------------------------------------------

TEST(ProtocolNames, RecognisedExactlyUpToTheFirstZero) {
  const struct {
    std::string bytes;
    message_kind kind;
    // clang-format off
  } cases[] = {
      {BYTES("connect\0"), message_connect},
      {BYTES("disconnect\0"), message_disconnect},
      {BYTES("disconnected\0"), message_disconnected},
      {BYTES("disconnect\0" "ed\0"), message_disconnect},
      {BYTES("keys\0" "garbage"), message_keys},
      {BYTES("track\0"), message_track},
      {BYTES("positions\0"), message_positions},
      {BYTES("collision\0"), message_collision},
      {BYTES("finish\0"), message_finish},
      {BYTES("connect"), message_unknown},  // no zero byte at all
      {BYTES("Connect\0"), message_unknown},
      {BYTES("connec\0"), message_unknown},
      {BYTES("connectx\0"), message_unknown},
      {BYTES(" keys\0"), message_unknown},
      {BYTES("\0" "keys\0"), message_unknown},
      {BYTES(""), message_unknown},
      {BYTES("hello\0"), message_unknown},
  };
  // clang-format on
  for (const auto& c : cases) {
    exact_copy copy(c.bytes);
    // The comparison ends at the first zero byte, so "disconnect" followed by "ed" is still a
    // disconnect, while a name that has no zero byte inside the datagram is unknown.
    EXPECT_EQ(recognise_message(copy.data, copy.size), c.kind) << c.bytes;
  }
  // A null pointer is accepted together with a size of 0.
  EXPECT_EQ(recognise_message(nullptr, 0), message_unknown);
  EXPECT_STREQ(message_kind_name(message_disconnected), "disconnected");
  EXPECT_STREQ(message_kind_name(message_unknown), "");
}

TEST(ProtocolNames, PseudoIsCutTo79Bytes) {
  const size_t lengths[] = {0, 1, 78, 79, 80, 200, 1000};
  std::string name(1000, 'p');
  // The letters cycle through the alphabet, so text copied from the wrong offset or cut at the
  // wrong place differs; a run of one letter would hide a shift.
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
  for (size_t length : lengths) {
    uint8_t buffer[packet_capacity + 16];
    size_t size = build_connect(buffer, sizeof buffer, name.substr(0, length).c_str(), 9);
    // The builder sends the name in full, 1000 characters included; the cut to 79 happens only
    // when copy_pseudo stores it.
    ASSERT_EQ(size, connect_size(length));
    connect_message m;
    exact_copy copy(buffer, size);
    ASSERT_TRUE(parse_connect(copy.data, copy.size, &m));
    EXPECT_EQ(m.name_length, length);
    EXPECT_EQ(m.color, 9);
    char pseudo[pseudo_size];
    // The fill has no zero bytes, so the strlen below finds the right length only if copy_pseudo
    // wrote the terminator itself.
    std::memset(pseudo, 0x55, sizeof pseudo);
    copy_pseudo(pseudo, m.name, m.name_length);
    size_t kept = length < 79 ? length : 79;
    EXPECT_EQ(std::strlen(pseudo), kept);
    EXPECT_EQ(std::string(pseudo), name.substr(0, kept));
  }
}

// ---------------------------------------------------------------------------

TEST(ProtocolReader, FailureIsStickyAndReadsNothing) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9a};
  exact_copy copy(bytes, sizeof bytes);
  reader r = make_reader(copy.data, copy.size);
  EXPECT_EQ(read_u32(&r), 0x12345678u);
  EXPECT_EQ(read_u16(&r), 0);  // one byte left
  EXPECT_TRUE(r.failed);
  // The failed read takes nothing: the position stays after the first four bytes, and the odd byte
  // is not consumed.
  EXPECT_EQ(r.pos, 4u);
  EXPECT_EQ(read_u8(&r), 0);  // would fit, but the reader has failed
  // One byte is still unread, but a failed reader reports none, so a loop that runs on the
  // remaining size ends.
  EXPECT_EQ(reader_remaining(&r), 0u);

  r = make_reader(copy.data, copy.size);
  EXPECT_EQ(read_i32(&r), static_cast<int32_t>(0x12345678));
  EXPECT_EQ(read_u8(&r), 0x9a);
  EXPECT_FALSE(r.failed);
  // Reading zero bytes at the very end succeeds and returns the position one past the last byte;
  // null is kept for failure.
  EXPECT_EQ(read_bytes(&r, 0), copy.data + 5);
  EXPECT_EQ(read_bytes(&r, 1), nullptr);
  EXPECT_TRUE(r.failed);

  r = make_reader(copy.data, copy.size);
  EXPECT_EQ(read_bytes(&r, SIZE_MAX), nullptr);  // no wrap-around
  EXPECT_TRUE(r.failed);
}

TEST(ProtocolReader, TextNeedsItsZeroByteInside) {
  exact_copy copy(
      BYTES("ab\0"
            "cd"));
  reader r = make_reader(copy.data, copy.size);
  size_t length = 99;
  const char* t = read_text(&r, &length);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t, length), "ab");
  // The position moves past the zero byte while the length leaves it out: 2 characters, position
  // 3.
  EXPECT_EQ(r.pos, 3u);
  EXPECT_EQ(read_text(&r, &length), nullptr);  // "cd" runs to the end
  // The length is reset on failure, so a caller that uses it without looking at the pointer does
  // not get the old 2.
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(r.failed);

  r = make_reader(copy.data, 0);
  EXPECT_EQ(read_text(&r, &length), nullptr);
}

TEST(ProtocolWriter, FailureIsStickyAndWritesNothing) {
  uint8_t buffer[8];
  std::memset(buffer, 0xaa, sizeof buffer);
  // The writer is told of 5 bytes although the buffer has 8, so a write past its capacity lands in
  // memory that the test can inspect.
  writer w = make_writer(buffer, 5);
  write_u32(&w, 0x01020304);
  write_u16(&w, 0xbbbb);  // does not fit in the one byte left
  EXPECT_TRUE(w.failed);
  write_u8(&w, 0xcc);  // would fit, but the writer has failed
  // Four bytes did go in, but a failed writer reports length 0, so a partly built message cannot
  // be taken for a complete one.
  EXPECT_EQ(writer_length(&w), 0u);
  EXPECT_EQ(as_string(buffer, 8), BYTES("\x01\x02\x03\x04"
                                        "\xaa\xaa\xaa\xaa"));

  w = make_writer(buffer, 5);
  write_text_n(&w, "abcde", 5);  // the zero byte would be the sixth
  EXPECT_TRUE(w.failed);
  // This is still the byte from the first writer: a text that does not fit with its zero byte is
  // refused before any character is copied.
  EXPECT_EQ(buffer[0], 0x01);

  w = make_writer(buffer, 8);
  write_u16(&w, 0x0102);
  patch_u16(&w, 0, 0x0304);
  EXPECT_FALSE(w.failed);
  // Offset 1 covers bytes 1 and 2, and only bytes 0 and 1 have been written. Patching is limited
  // by the written length, not by the capacity of 8, and the refused patch leaves byte 1 as it
  // was.
  patch_u16(&w, 1, 0x0506);  // reaches past what was written
  EXPECT_TRUE(w.failed);
  EXPECT_EQ(as_string(buffer, 2), BYTES("\x03\x04"));
}

}  // namespace
