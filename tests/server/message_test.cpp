// Client message handling and the client table, fed with datagrams in
// memory: joining, leaving, key replay, the unsync correction.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/server/harness.h"
#include "tests/support/support.h"

using test_support::drag_strip;

namespace {

const uint8_t* bytes_of(const datagram& d) {
  return reinterpret_cast<const uint8_t*>(d.bytes.data());
}

TEST(ServerConnect, JoinPlacesTheCarAndAnswersTrack) {
  memory_server m;
  // Set before the join because the new slot's clock starts at the server tick.
  m.s.tick = 1234;
  m.s.network_speed = 10;
  const IPaddress a = address_of(5000);
  m.feed(connect_bytes("bob", 7), a);

  ASSERT_EQ(lookup(&m.s, a), 0);
  const client& c = m.s.clients[0];
  EXPECT_EQ(c.active, 1);
  EXPECT_EQ(c.tick, 1234);
  EXPECT_STREQ(c.pseudo, "bob");
  EXPECT_EQ(c.car.color, 7);
  EXPECT_EQ(c.car.x, 540.0f);
  EXPECT_EQ(c.car.y, 50.0f);
  EXPECT_EQ(c.car.angle, start_angle_radians(0));
  EXPECT_EQ(c.car.w, 30);
  EXPECT_EQ(c.car.h, 30);
  EXPECT_EQ(m.log(), "client 0 connected at 1234 : 127.0.0.1:5000 (pseudo : bob, color : 7)\n");

  auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(same_address(sent[0].address, a));
  // Numbers follow the texts with the high byte first: tick 1234 is 00 00 04 d2 and network_speed
  // 10 is 00 00 00 0a. BYTES keeps the zeros inside the literal, where a plain C string would end.
  EXPECT_EQ(sent[0].bytes, BYTES("track\0\0strip\0\0\0\x04\xd2\0\0\0\x0a"));
}

TEST(ServerConnect, JoinZeroesTheOldCarAndTakesTheStartHeading) {
  memory_server m;
  // tracks[0] is the server's current track, so changing it before the connect moves the place
  // where the new car starts.
  m.tracks[0]->start_x = 100;
  m.tracks[0]->start_y = 60;
  m.tracks[0]->start_angle = 90;
  client& c = m.s.clients[3];
  c.car.laps = 5;
  c.car.old_x = 9;
  c.car.lap_state = 3;
  c.car.speed = 2;
  // Slots 0..2 in use, 3 free with leftovers of an earlier player.
  for (int i = 0; i < 3; ++i) m.s.clients[i].active = 1;
  m.feed(connect_bytes("eve", 2), address_of(6000));
  ASSERT_EQ(lookup(&m.s, address_of(6000)), 3);
  EXPECT_EQ(c.car.laps, 0);
  EXPECT_EQ(c.car.old_x, 0.0f);
  EXPECT_EQ(c.car.lap_state, 0);
  EXPECT_EQ(c.car.speed, 0.0f);
  EXPECT_EQ(c.car.x, 100.0f);
  EXPECT_EQ(c.car.y, 60.0f);
  EXPECT_EQ(c.car.angle, start_angle_radians(90));
}

TEST(ServerConnect, SameHostOtherPortIsAnotherPlayer) {
  memory_server m;
  EXPECT_EQ(m.join("a", 0, 5000), 0);
  EXPECT_EQ(m.join("b", 1, 5001), 1);
  // This port is already that of slot 0, so only the host tells the two players apart.
  m.feed(connect_bytes("c", 2), address_of(5000, 0x7f000002));
  EXPECT_EQ(lookup(&m.s, address_of(5000, 0x7f000002)), 2);
}

TEST(ServerConnect, AlreadyConnectedChangesNothing) {
  memory_server m;
  ASSERT_EQ(m.join("bob", 7, 5000), 0);
  m.s.clients[0].car.x = 300;
  // A fresh join would overwrite these values: x would go back to 540 and the clock to the
  // server's 90.
  m.s.clients[0].tick = 77;
  m.s.tick = 90;
  m.take_sent();
  const std::string before = m.log();
  m.feed(connect_bytes("other", 9), address_of(5000));
  EXPECT_EQ(m.log().substr(before.size()), "client 0 allready connected\n");
  EXPECT_TRUE(m.take_sent().empty());
  EXPECT_EQ(m.s.clients[0].car.x, 300.0f);
  EXPECT_EQ(m.s.clients[0].tick, 77);
  EXPECT_STREQ(m.s.clients[0].pseudo, "bob");
  EXPECT_EQ(count_active(&m.s), 1);
}

TEST(ServerConnect, The33rdPlayerIsDroppedSilentlyWhenAllHaveRaced) {
  memory_server m;
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(m.join("p" + std::to_string(i), 0, 5000 + i), i);
    // One replayed character is enough to set `raced`, which the full table needs here. 'A' is 65
    // - 65 = 0, no key pressed.
    m.feed(keys_bytes(0, 540, 50, "A"), address_of(static_cast<uint16_t>(5000 + i)));
    ASSERT_EQ(m.s.clients[i].raced, 1);
  }
  m.take_sent();
  const std::string before = m.log();
  m.feed(connect_bytes("late", 0), address_of(6000));
  EXPECT_EQ(m.log(), before);
  EXPECT_TRUE(m.take_sent().empty());
  EXPECT_EQ(lookup(&m.s, address_of(6000)), -1);
  EXPECT_EQ(count_active(&m.s), 32);
}

TEST(ServerConnect, LongNameIsCutTo79Bytes) {
  memory_server m;
  m.s.clients[0].active = 0;
  const std::string name(200, 'n');
  m.feed(connect_bytes(name, 4), address_of(5000));
  const client& c = m.s.clients[0];
  // strlen stops at the zero byte, so 79 also shows that the cut name is still terminated.
  EXPECT_EQ(std::strlen(c.pseudo), 79u);
  EXPECT_EQ(std::string(c.pseudo), name.substr(0, 79));
  EXPECT_EQ(c.active, 1);  // the field right after the name is intact
  EXPECT_EQ(c.car.color, 4);
  EXPECT_NE(m.log().find("(pseudo : " + name.substr(0, 79) + ", color : 4)\n"), std::string::npos);
}

TEST(ServerConnect, ControlBytesOfANameAreEscapedInTheLogOnly) {
  memory_server m;
  // Written raw, the newline would put "client 9 connected" on a log line of its own. The log
  // shows byte 0x0a as the four characters \x0a, while the slot keeps the name unchanged.
  m.feed(connect_bytes("a\nclient 9 connected\x1b[2J", 1), address_of(5000));
  EXPECT_STREQ(m.s.clients[0].pseudo, "a\nclient 9 connected\x1b[2J");
  EXPECT_EQ(m.log(),
            "client 0 connected at 0 : 127.0.0.1:5000 (pseudo : a\\x0aclient 9 "
            "connected\\x1b[2J, color : 1)\n");
}

TEST(ServerDisconnect, ReleasesTheSlotWhichIsReusedLowestFirst) {
  memory_server m;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m.join("p", 0, 5000 + i), i);
  m.take_sent();
  const std::string before = m.log();
  // Slots 1 and 2 stay in use, so the next newcomer shows the order: it must get 0, not 3.
  m.feed(disconnect_bytes(), address_of(5000));
  EXPECT_EQ(m.log().substr(before.size()), "client 0 disconnected\n");
  EXPECT_EQ(m.s.clients[0].active, 0);
  EXPECT_TRUE(m.take_sent().empty());
  // The released slot keeps its address but no longer matches it.
  EXPECT_TRUE(same_address(m.s.clients[0].address, address_of(5000)));
  EXPECT_EQ(lookup(&m.s, address_of(5000)), -1);
  EXPECT_EQ(m.join("q", 0, 7000), 0);
}

TEST(ServerDisconnect, FromAStrangerIsIgnored) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  const std::string before = m.log();
  m.feed(disconnect_bytes(), address_of(5001));
  EXPECT_EQ(m.log(), before);
  EXPECT_EQ(count_active(&m.s), 1);
}

TEST(ServerNames, OtherNamesAreIgnored) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.take_sent();
  const std::string before = m.log();
  // Near misses of the known names: another case, one letter too many, "keys" without its zero
  // byte, and an empty datagram. Each comes from a stranger and from a player, because a
  // recognised "keys" from a stranger would log a "discarded" line.
  for (const std::string& bytes :
       {BYTES("track\0\0strip\0\0\0\0\0\0\0\0\1"), BYTES("Connect\0x\0\0\0"),
        BYTES("connectx\0\0\0"), BYTES("positions\0"), BYTES("keys"), std::string()}) {
    m.feed(bytes, address_of(5001));
    m.feed(bytes, address_of(5000));
  }
  EXPECT_EQ(m.log(), before);
  EXPECT_TRUE(m.take_sent().empty());
  EXPECT_EQ(count_active(&m.s), 1);
}

// ---------------------------------------------------------------------------
// "keys".

struct keys_case {
  // Becomes the end of the test's name, where googletest takes only letters, digits and
  // underscores.
  const char* label;
  int first_tick_offset;  // first tick - slot tick
  std::string keys;
  size_t replayed;  // characters the server replays
};

class ServerKeys : public ::testing::TestWithParam<keys_case> {};

TEST_P(ServerKeys, ReplaysFromTheSlotTickAndComparesThePosition) {
  const keys_case& k = GetParam();
  memory_server m;
  m.s.tick = 40;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  client& c = m.s.clients[0];
  c.placed = 0;      // as after its first keys: a pass-over is taken
  m.pass_ticks(10);  // the server's clock ran on; the player's stays at 40
  m.take_sent();
  const std::string before = m.log();

  const car expected = replay_from_start(k.keys.substr(k.keys.size() - k.replayed), m.s.fun);
  m.feed(keys_bytes(40 + k.first_tick_offset, truncate_coordinate(expected.x),
                    truncate_coordinate(expected.y), k.keys),
         address_of(5000));

  EXPECT_EQ(c.tick, 40 + static_cast<int>(k.replayed));
  EXPECT_EQ(std::memcmp(&c.car, &expected, sizeof expected), 0);
  EXPECT_EQ(m.log(), before);
  EXPECT_TRUE(m.take_sent().empty());
}

// The replayed count is the length less the offset: 12 - 3 = 9, 12 - 12 = 0. The last case runs
// through the values 0 to 15, every combination of the four key bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerKeys,
    ::testing::Values(keys_case{"twelve_at_the_tick", 0, "IIIIIIIIIIII", 12},
                      keys_case{"three_passed_over", 3, "IIIJJJKKKIII", 9},
                      keys_case{"all_passed_over", 12, "IIIIIIIIIIII", 0},
                      keys_case{"no_characters", 0, "", 0},
                      keys_case{"every_key_letter", 0, "ABCDEFGHIJKLMNOP", 16}),
    [](const ::testing::TestParamInfo<keys_case>& i) { return std::string(i.param.label); });

TEST(ServerKeysReplay, BytesOutsideTheLettersDriveTheirLowFourBits) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  // 'Q' (81) is 16: no key bit. '@' (64) is -1: all four bits.
  const car expected = replay_from_start(std::string("QQ@@") + "\x09", m.s.fun);
  car by_bits{};
  by_bits.x = 540;
  by_bits.y = 50;
  by_bits.w = by_bits.h = car_size;
  by_bits.angle = start_angle_radians(0);
  // Byte 9 gives 9 - 65 = -56, whose low four bits are 8, the same as 'I' (73 - 65). It is passed
  // unmasked, so move_car itself must ignore the higher bits.
  for (int keys : {0, 0, 15, 15, 9 - 65}) move_car(&by_bits, keys, m.s.fun);
  EXPECT_EQ(std::memcmp(&expected, &by_bits, sizeof by_bits), 0);
  m.feed(keys_bytes(0, truncate_coordinate(expected.x), truncate_coordinate(expected.y),
                    std::string("QQ@@") + "\x09"),
         address_of(5000));
  EXPECT_EQ(std::memcmp(&m.s.clients[0].car, &expected, sizeof expected), 0);
  EXPECT_EQ(m.s.clients[0].tick, 5);
}

TEST(ServerKeysReplay, StaleFirstTickIsDroppedWithoutTheUnsyncTest) {
  memory_server m;
  m.s.tick = 10;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.s.clients[0].tick = 20;
  m.take_sent();
  const std::string before = m.log();
  const car held = m.s.clients[0].car;
  // The message covers ticks 19 to 22 and so overlaps the slot's clock at 20, yet it is dropped
  // whole and not replayed in part. The position 999, 999 is wrong on purpose: a comparison would
  // send a correction.
  m.feed(keys_bytes(19, 999, 999, "IIII"), address_of(5000));
  EXPECT_EQ(m.s.clients[0].tick, 20);
  EXPECT_EQ(std::memcmp(&m.s.clients[0].car, &held, sizeof held), 0);
  EXPECT_EQ(m.log(), before);
  EXPECT_TRUE(m.take_sent().empty());
}

TEST(ServerKeysReplay, SecondMessageWithTheSameFirstTickIsStale) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  const car expected = replay_from_start("IIII", m.s.fun);
  const std::string keys =
      keys_bytes(0, truncate_coordinate(expected.x), truncate_coordinate(expected.y), "IIII");
  // Both copies wait in the inbox before either is handled, and feed takes them in one loop. The
  // first moves the slot's tick from 0 to 4, so the second starts 4 ticks too early; replaying it
  // would give tick 8.
  m.queue(keys, address_of(5000));
  m.feed(keys, address_of(5000));
  EXPECT_EQ(m.s.clients[0].tick, 4);
  EXPECT_EQ(std::memcmp(&m.s.clients[0].car, &expected, sizeof expected), 0);
}

TEST(ServerKeysReplay, PassOverPastTheCharactersStillMakesTheUnsyncTest) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.s.clients[0].placed = 0;  // as after its first keys
  m.s.tick = 8;
  m.take_sent();
  // Four characters for ticks 10..13 while the server holds the car at 0:
  // nothing to replay, and the reported position is not the server's.
  m.feed(keys_bytes(10, 600, 50, "IIII"), address_of(5000));
  EXPECT_NE(m.log().find("client 0 unsync at 8\n"), std::string::npos);
  EXPECT_EQ(m.take_sent("collision").size(), 1u);
  EXPECT_EQ(m.s.clients[0].tick, 8);
  EXPECT_EQ(m.s.clients[0].car.x, 540.0f);

  // The same with the right position: nothing at all.
  m.s.clients[0].tick = 0;
  const std::string before = m.log();
  m.feed(keys_bytes(10, 540, 50, "IIII"), address_of(5000));
  EXPECT_EQ(m.log(), before);
  EXPECT_TRUE(m.take_sent().empty());
  EXPECT_EQ(m.s.clients[0].tick, 0);
}

TEST(ServerKeysReplay, FirstTickIsComparedAsSigned) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.take_sent();
  // 0xffffffff is -1, before the slot's tick 0: stale, not a huge pass-over.
  m.feed(keys_bytes(-1, 999, 999, "I"), address_of(5000));
  EXPECT_TRUE(m.take_sent().empty());
  EXPECT_EQ(m.s.clients[0].tick, 0);
}

// Across the wrap of the server tick: a clock just past INT32_MAX is after
// a first tick just before it, so those keys are stale (before, they were
// taken as a huge pass-over and corrected); keys from the clock on replay.
TEST(ServerKeysReplay, StaleAndFreshAcrossTheWrapOfTheTick) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.take_sent();
  m.s.tick = INT32_MIN + 2;
  m.s.clients[0].tick = INT32_MIN + 1;
  const std::string before = m.log();
  m.feed(keys_bytes(INT32_MAX - 1, 999, 999, "IIII"), address_of(5000));
  EXPECT_EQ(m.log(), before);
  EXPECT_TRUE(m.take_sent().empty());
  EXPECT_EQ(m.s.clients[0].tick, INT32_MIN + 1);

  m.s.clients[0].tick = INT32_MAX - 1;
  m.s.clients[0].car_tick = INT32_MAX - 1;
  m.s.clients[0].placed_tick = INT32_MAX - 1;
  const car expected = replay_from_start("IIII", m.s.fun);
  m.feed(keys_bytes(INT32_MAX - 1, truncate_coordinate(expected.x), truncate_coordinate(expected.y),
                    "IIII"),
         address_of(5000));
  EXPECT_EQ(m.log(), before);
  EXPECT_EQ(m.s.clients[0].tick, INT32_MIN + 2);
}

TEST(ServerKeysReplay, UnsyncByOneUnitSendsTheQuantisedState) {
  memory_server m;
  m.s.tick = 3;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.pass_ticks(58);
  m.take_sent();
  const std::string keys(37, 'J');  // accelerate and turn right: no round values
  const car replayed = replay_from_start(keys, m.s.fun);
  m.feed(keys_bytes(3, truncate_coordinate(replayed.x) + 1, truncate_coordinate(replayed.y), keys),
         address_of(5000));

  EXPECT_NE(m.log().find("client 0 unsync at 61\n"), std::string::npos);
  auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(same_address(sent[0].address, address_of(5000)));
  ASSERT_EQ(sent[0].bytes.size(), collision_size);
  collision_message msg;
  ASSERT_TRUE(parse_collision(bytes_of(sent[0]), sent[0].bytes.size(), &msg));
  EXPECT_EQ(msg.tick, 61u);

  const car& c = m.s.clients[0].car;
  // The server holds exactly what the player decodes.
  EXPECT_EQ(c.x, msg.x);
  EXPECT_EQ(c.y, msg.y);
  EXPECT_EQ(c.speed, msg.speed);
  EXPECT_EQ(c.angle, msg.angle);
  EXPECT_EQ(c.x, offset_fixed_point_value(offset_fixed_point(replayed.x)));
  EXPECT_EQ(c.y, offset_fixed_point_value(offset_fixed_point(replayed.y)));
  EXPECT_EQ(c.speed, offset_fixed_point_value(offset_fixed_point(replayed.speed)));
  EXPECT_EQ(c.angle, offset_fixed_point_value(offset_fixed_point(replayed.angle)));
  EXPECT_NE(c.speed, replayed.speed);  // the quantisation really changed something
  // Nothing else of the car changes, and the clock restarts at the server tick.
  EXPECT_EQ(c.old_x, replayed.old_x);
  EXPECT_EQ(c.sector, replayed.sector);
  EXPECT_EQ(c.laps, replayed.laps);
  EXPECT_EQ(m.s.clients[0].tick, 61);
}

TEST(ServerKeysReplay, FromAStrangerOrATimedOutSlotIsDiscarded) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.s.clients[0].active = 0;  // as after a timeout
  m.take_sent();
  const std::string before = m.log();
  m.feed(keys_bytes(0, 540, 50, "I"), address_of(5000));
  m.feed(keys_bytes(0, 540, 50, "I"), address_of(5999));
  EXPECT_EQ(m.log().substr(before.size()),
            "discarded \"keys\" message\ndiscarded \"keys\" message\n");
  // Each is told it holds no slot (13 bytes for 19), so that a player
  // dropped without hearing of it connects again.
  const auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const datagram& d : sent) EXPECT_EQ(d.bytes, BYTES("disconnected\0"));
  EXPECT_EQ(sent[0].address.port, address_of(5000).port);
  EXPECT_EQ(sent[1].address.port, address_of(5999).port);
  EXPECT_EQ(m.s.clients[0].tick, 0);
}

TEST(ServerKeysReplay, StrangersAreToldAFewTimesATickAtMost) {
  memory_server m;
  m.s.nb_laps = 5;
  for (int i = 0; i < 1000; ++i)
    m.queue(keys_bytes(0, 540, 50, "I"), address_of(static_cast<uint16_t>(6000 + i)));
  ASSERT_FALSE(race_tick(&m.s));
  EXPECT_EQ(m.take_sent().size(), static_cast<size_t>(stranger_replies_per_tick));
  m.queue(keys_bytes(0, 540, 50, "I"), address_of(5000));
  ASSERT_FALSE(race_tick(&m.s));
  EXPECT_EQ(m.take_sent().size(), 1u);
}

}  // namespace
