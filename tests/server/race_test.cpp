// The race cycle in memory: race start, the steps of a tick, the finish and
// the move to the next track.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/server/harness.h"
#include "tests/support/support.h"

using test_support::drag_strip;
using test_support::fixture_dir;

namespace {

// The pointer refers to the datagram's own string, so it must not outlive the datagram or survive
// a change to its bytes.
const uint8_t* bytes_of(const datagram& d) {
  return reinterpret_cast<const uint8_t*>(d.bytes.data());
}

// Walks the parsed message entry by entry, giving strings such as "p7 : 96 #7": the text as sent,
// then the colour. The text is copied by its stated length. Bytes that do not parse give the
// single entry "unparsable", so a comparison with the expected ranking fails with a readable
// value.
std::vector<std::string> finish_entries(const datagram& d) {
  finish_message f;
  std::vector<std::string> out;
  if (!parse_finish(bytes_of(d), d.bytes.size(), &f)) return {"unparsable"};
  finish_entry e;
  while (next_finish_entry(&f, &e)) {
    out.push_back(std::string(e.text, e.text_length) + " #" + std::to_string(e.color));
  }
  return out;
}

TEST(ServerTimeout, DroppedWhenMoreThan500TicksBehind) {
  memory_server m;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m.join("p", 0, 5000 + i), i);
  m.take_sent();
  m.s.tick = 1000;
  m.s.clients[0].tick = 500;                              // exactly 500 behind: stays
  m.s.clients[1].tick = 499;                              // 501 behind: dropped
  m.s.clients[2].tick = 1200;                             // ahead
  for (client& c : m.s.clients) c.heard_tick = m.s.tick;  // keys in sync just now
  const std::string before = m.log();
  drop_timeouts(&m.s);
  EXPECT_EQ(m.log().substr(before.size()), "client 1 timeout at 1000\n");
  EXPECT_EQ(m.s.clients[0].active, 1);
  EXPECT_EQ(m.s.clients[1].active, 0);
  EXPECT_EQ(m.s.clients[2].active, 1);
  auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, BYTES("disconnected\0"));
  EXPECT_EQ(sent[0].address.port, address_of(5001).port);
}

// The server tick wraps from INT32_MAX to INT32_MIN after 2^31 ticks; the
// time-out counts the ticks between the clocks across the wrap.
TEST(ServerTimeout, CountsAcrossTheWrapOfTheTick) {
  memory_server m;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m.join("p", 0, 5000 + i), i);
  m.s.tick = INT32_MIN + 99;              // 100 ticks after INT32_MAX
  m.s.clients[0].tick = INT32_MAX - 400;  // 500 behind: stays
  m.s.clients[1].tick = INT32_MAX - 401;  // 501 behind: dropped
  m.s.clients[2].tick = INT32_MIN + 200;  // ahead
  for (client& c : m.s.clients) c.heard_tick = m.s.tick;
  const std::string before = m.log();
  drop_timeouts(&m.s);
  EXPECT_EQ(m.log().substr(before.size()), "client 1 timeout at -2147483549\n");
  EXPECT_EQ(m.s.clients[0].active, 1);
  EXPECT_EQ(m.s.clients[1].active, 0);
  EXPECT_EQ(m.s.clients[2].active, 1);
  // The extremes one tick apart: the player is one tick ahead.
  m.s.tick = INT32_MAX;
  m.s.clients[0].tick = INT32_MIN;
  drop_timeouts(&m.s);
  EXPECT_EQ(m.s.clients[0].active, 1);
}

TEST(ServerPositions, EachPlayerGetsTheOthersInSlotOrder) {
  memory_server m;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(m.join("p", static_cast<uint16_t>(10 + i), 5000 + i), i);
    m.s.clients[i].raced = 1;  // as after its first keys
  }
  // An inactive slot must vanish on both sides: it gets no datagram, and the others do not find it
  // in theirs. That leaves three receivers, each seeing two cars.
  m.s.clients[2].active = 0;
  m.take_sent();
  m.s.tick = 300;
  m.s.clients[0].tick = 290;
  // Coordinates are cut to whole numbers, not rounded: 123.9 travels as 123 (0x7b) and 45.2 as 45
  // (0x2d). The angle travels in thousandths, so 3.14159 becomes 3141 (0x0c45). All numbers are
  // sent high byte first.
  m.s.clients[1].car.x = 123.9f;
  m.s.clients[1].car.y = 45.2f;
  m.s.clients[1].car.angle = 3.14159f;
  m.s.clients[1].car.braking = 1;
  m.s.clients[3].car.reversing = 1;
  send_positions(&m.s);
  auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].address.port, address_of(5000).port);
  EXPECT_EQ(sent[1].address.port, address_of(5001).port);
  EXPECT_EQ(sent[2].address.port, address_of(5003).port);
  // Slot 0 sees slots 1 and 3.
  EXPECT_EQ(sent[0].bytes, BYTES("positions\0"
                                 "\0\0\x01\x2c"  // server tick 300
                                 "\0\0\x01\x22"  // own tick 290
                                 "\0\x02"
                                 "\0\x7b\0\x2d\x0c\x45\0\x0b\0\x01\0\0\0\0"
                                 "\x02\x1c\0\x32\0\0\0\x0d\0\0\0\x01\0\0"));
  // The third datagram belongs to slot 3, which sees slots 0 and 1. Its own tick has not changed
  // since it joined at server tick 0, whereas slot 0 above was told its own 290.
  positions_message p;
  ASSERT_TRUE(parse_positions(bytes_of(sent[2]), sent[2].bytes.size(), &p));
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(p.player_tick, 0u);
}

// With no other car the message is just its head: 10 bytes for "positions" and its terminator, 4
// for the server tick, 4 for the player's tick and 2 for a count of zero.
TEST(ServerPositions, AlonePlayerGetsTwentyBytes) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.s.clients[0].raced = 1;
  m.take_sent();
  send_positions(&m.s);
  auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes.size(), 20u);
}

// The message as it was built before the entries were shared: for each
// receiver, every other active car's entry appended afresh.
std::string positions_built_per_receiver(const server_state& s, int receiver) {
  uint8_t buf[packet_capacity];
  writer w = begin_positions(buf, sizeof buf, static_cast<uint32_t>(s.tick));
  for (int j = 0; j < max_clients; ++j) {
    if (j != receiver && s.clients[j].active) append_positions_car(&w, &s.clients[j].car);
  }
  const size_t n = end_positions(&w, static_cast<uint32_t>(s.clients[receiver].tick));
  return std::string(reinterpret_cast<const char*>(buf), n);
}

// The entries of one tick are encoded once and shared by every receiver:
// the bytes and their order are those of one build per receiver, for full,
// sparse and edge tables and cars anywhere (negative, beyond 16 bits, any
// heading and flag).
TEST(ServerPositions, SharedEntriesGiveTheBytesOfOneBuildPerReceiver) {
  struct table_case {
    const char* what;
    uint32_t active;  // bit i: slot i connected
    uint32_t raced;   // bit i: slot i has had keys replayed
  };
  const table_case cases[] = {
      {"full table", 0xffffffffu, 0xffffffffu},
      {"full, some never raced", 0xffffffffu, 0x7ffffffeu},
      {"first and last slot only", 0x80000001u, 0x80000001u},
      {"every other slot", 0x55555555u, 0xffffffffu},
      {"one player", 0x00010000u, 0x00010000u},
      {"gaps, raced flags on free slots too", 0x0f0f00f3u, 0xf0f0ff3fu},
      {"nobody", 0, 0xffffffffu},
  };
  std::mt19937 random(24);
  std::uniform_real_distribution<float> position(-70000.0f, 70000.0f);
  std::uniform_real_distribution<float> heading(0.0f, 6.2832f);
  for (const table_case& c : cases) {
    SCOPED_TRACE(c.what);
    memory_server m;
    for (int tick = 0; tick < 20; ++tick) {
      m.s.tick = 1000 + tick * 37;
      for (int i = 0; i < max_clients; ++i) {
        client& slot = m.s.clients[i];
        slot.active = (c.active >> i) & 1;
        slot.raced = (c.raced >> i) & 1;
        slot.address = address_of(static_cast<uint16_t>(6000 + i));
        slot.tick = m.s.tick - static_cast<int32_t>(random() % 600);
        slot.car.x = tick == 0 ? 0.99f : position(random);
        slot.car.y = tick == 0 ? -0.99f : position(random);
        slot.car.angle = heading(random);
        slot.car.color = static_cast<int32_t>(random() % 70000);
        slot.car.braking = static_cast<int32_t>(random() % 2);
        slot.car.reversing = static_cast<int32_t>(random() % 2);
        slot.car.stopped = static_cast<int32_t>(random() % 2);
      }
      send_positions(&m.s);
      const std::vector<datagram> sent = m.take_sent();
      size_t next = 0;
      for (int i = 0; i < max_clients; ++i) {
        if (!m.s.clients[i].active || !m.s.clients[i].raced) continue;
        ASSERT_LT(next, sent.size()) << "slot " << i;
        EXPECT_EQ(sent[next].address.port, address_of(static_cast<uint16_t>(6000 + i)).port);
        EXPECT_EQ(sent[next].bytes, positions_built_per_receiver(m.s, i)) << "slot " << i;
        ++next;
      }
      EXPECT_EQ(next, sent.size());
    }
  }
}

TEST(ServerTick, PositionsFollowTheServerTickCadence) {
  memory_server m;
  m.s.network_speed = 10;
  m.s.nb_laps = 5;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.s.clients[0].raced = 1;
  m.take_sent();
  m.s.tick = 5;
  std::vector<int32_t> ticks;
  while (m.s.tick <= 31) {
    m.s.clients[0].tick = m.s.tick;  // keep the player from timing out
    const int32_t t = m.s.tick;
    m.step();
    ASSERT_EQ(m.s.stage, server_racing);
    if (!m.take_sent("positions").empty()) ticks.push_back(t);
  }
  EXPECT_EQ(ticks, (std::vector<int32_t>{10, 20, 30}));
  // Every tick that did not end the race paused 7 ms and advanced the clock.
  EXPECT_EQ(m.sleeps, std::vector<uint32_t>(27, 7));
  EXPECT_EQ(m.s.now_ms, 27u * 7u);
}

TEST(ServerStep, AStepBeforeItsTimeDoesNothingAndKeepsItsDeadline) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.s.clients[0].raced = 1;
  m.take_sent();
  EXPECT_EQ(server_step(&m.s, 100), 107u);
  EXPECT_EQ(m.s.tick, 1);
  EXPECT_EQ(m.take_sent().size(), 1u);
  EXPECT_EQ(server_step(&m.s, 106), 107u);
  EXPECT_EQ(m.s.tick, 1);
  EXPECT_TRUE(m.take_sent().empty());
  // Late, it runs one tick, and the pause counts from the time it was given.
  EXPECT_EQ(server_step(&m.s, 150), 157u);
  EXPECT_EQ(m.s.tick, 2);
  // A stop is acted on at once, due or not.
  m.stop_flag = 1;
  EXPECT_EQ(server_step(&m.s, 151), 151u);
  EXPECT_EQ(m.s.stage, server_over);
  EXPECT_EQ(m.s.status, 0);
  EXPECT_EQ(m.take_sent("disconnected").size(), 1u);
  EXPECT_NE(m.log().find("stopped at 2\n"), std::string::npos);
}

TEST(ServerTick, HandlesDatagramsThenTimeoutsThenPositionsInOneTick) {
  memory_server m;
  m.s.tick = 600;
  ASSERT_EQ(m.join("old", 0, 5000), 0);
  m.s.clients[0].tick = 99;  // 501 behind
  m.take_sent();
  // The newcomer connects while the old player still holds slot 0, since time-outs are checked
  // only after the waiting datagrams. The order of the three answers below is what proves the
  // order of the steps.
  m.queue(connect_bytes("new", 1), address_of(5001));
  // The keys start at tick 600, the tick of the join, and carry the start position 540, 50. Having
  // sent keys makes the newcomer eligible for "positions" in this same tick; without them only two
  // datagrams would go out.
  m.queue(keys_bytes(600, 540, 50, "A"), address_of(5001));
  ASSERT_FALSE(race_tick(&m.s));
  auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(std::string(sent[0].bytes.c_str()), "track");
  EXPECT_EQ(std::string(sent[1].bytes.c_str()), "disconnected");
  EXPECT_EQ(std::string(sent[2].bytes.c_str()), "positions");
  EXPECT_EQ(sent[2].address.port, address_of(5001).port);
  EXPECT_EQ(sent[2].bytes.size(), 20u);  // the dropped player is not in it
  EXPECT_EQ(m.s.tick, 601);
}

TEST(ServerLaps, EveryCompletedLapIsReportedAndEveryLapStateCleared) {
  memory_server m;
  ASSERT_EQ(m.join("a", 0, 5000), 0);
  ASSERT_EQ(m.join("b", 0, 5001), 1);
  // Only a lap_state of 1 produces a log line. The values 3 and 4 in slots 1 and 9 are cleared
  // without a report.
  m.s.clients[0].car.lap_state = 1;
  m.s.clients[0].car.laps = 2;
  m.s.clients[1].car.lap_state = 3;
  // A player who left in this tick after completing a lap is still reported.
  m.s.clients[5].car.lap_state = 1;
  m.s.clients[5].car.laps = 1;
  m.s.clients[9].car.lap_state = 4;
  const std::string before = m.log();
  report_laps(&m.s);
  EXPECT_EQ(m.log().substr(before.size()), "client 0 : 2 laps\nclient 5 : 1 laps\n");
  // Checks every slot, active or not: a state left at 1 would have the same lap reported again in
  // the next tick.
  for (const client& c : m.s.clients) EXPECT_EQ(c.car.lap_state, 0);
}

TEST(ServerLaps, ALapReplayedByKeysIsReportedAndEndsTheRace) {
  memory_server m;
  m.s.nb_laps = 1;
  ASSERT_EQ(m.join("a", 0, 5000), 0);
  car local = replay_from_start("", m.s.fun);
  std::string keys;
  while (local.laps == 0) {
    move_car(&local, KEY_ACCEL, m.s.fun);
    keys += 'I';
  }
  m.queue(keys_bytes(0, truncate_coordinate(local.x), truncate_coordinate(local.y), keys),
          address_of(5000));
  // The server's clock has run through the lap meanwhile.
  m.pass_ticks(static_cast<int32_t>(keys.size()));
  const std::string before = m.log();
  m.s.fun = SDL_ConvertSurface(m.strip, m.strip->format, m.strip->flags);  // the finish frees it
  m.step();
  EXPECT_EQ(m.log().substr(before.size()), "client 0 : 1 laps\ntop 1 : a - 32\n");
  EXPECT_EQ(m.s.tick, static_cast<int32_t>(keys.size()));  // the ending tick does not advance it
  EXPECT_EQ(m.s.stage, server_finish_pause);
  EXPECT_EQ(m.sleeps, (std::vector<uint32_t>{finish_delay_ms}));
}

TEST(ServerEnd, OnlyExactlyNbLapsOfAnActivePlayerEndsTheRace) {
  memory_server m;
  m.s.nb_laps = 2;
  ASSERT_EQ(m.join("a", 0, 5000), 0);
  m.s.clients[0].car.laps = 1;
  m.s.clients[4].car.laps = 2;  // inactive
  EXPECT_FALSE(end_test(&m.s));
  // The test is for equality, not for "at least": a player with 3 laps does not end a race of 2.
  // The end therefore has to be checked in each tick, before a player can complete a further lap.
  m.s.clients[0].car.laps = 3;
  EXPECT_FALSE(end_test(&m.s));
  m.s.clients[0].car.laps = 2;
  EXPECT_TRUE(end_test(&m.s));
  // No player here has a lap count of -1, so a negative target is never met.
  m.s.nb_laps = -1;
  EXPECT_FALSE(end_test(&m.s));
}

// ---------------------------------------------------------------------------
// Finish.

TEST(ServerFinish, RanksTenByScoreTiesToTheLowerSlotAndTellsEveryone) {
  memory_server m;
  // Twelve players, scores laps * 32 + sector.
  const int laps[12] = {1, 2, 0, 2, 1, 0, 0, 3, 1, 0, 0, 0};
  const int sectors[12] = {5, 0, 31, 0, 5, 7, 0, 0, 6, 1, 2, 3};
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(m.join("p" + std::to_string(i), static_cast<uint16_t>(i), 5000 + i), i);
    m.s.clients[i].car.laps = laps[i];
    m.s.clients[i].car.sector = sectors[i];
  }
  m.s.clients[20].car.laps = 9;  // inactive: never ranked
  m.take_sent();
  m.s.tick = 20000;
  SDL_Surface* fun = m.s.fun;
  m.s.fun = SDL_ConvertSurface(fun, fun->format, fun->flags);  // the finish frees it
  const std::string before = m.log();
  race_finish(&m.s);

  EXPECT_EQ(m.log().substr(before.size()),
            "top 1 : p7 - 96\n"
            "top 2 : p1 - 64\n"
            "top 3 : p3 - 64\n"
            "top 4 : p8 - 38\n"
            "top 5 : p0 - 37\n"
            "top 6 : p4 - 37\n"
            "top 7 : p2 - 31\n"
            "top 8 : p5 - 7\n"
            "top 9 : p11 - 3\n"
            "top 10 : p10 - 2\n");
  auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(sent[i].address.port, address_of(static_cast<uint16_t>(5000 + i)).port);
    EXPECT_EQ(sent[i].bytes, sent[0].bytes);
  }
  EXPECT_EQ(finish_entries(sent[0]),
            (std::vector<std::string>{"p7 : 96 #7", "p1 : 64 #1", "p3 : 64 #3", "p8 : 38 #8",
                                      "p0 : 37 #0", "p4 : 37 #4", "p2 : 31 #2", "p5 : 7 #5",
                                      "p11 : 3 #11", "p10 : 2 #10"}));
  EXPECT_EQ(m.s.fun, nullptr);
  EXPECT_EQ(m.s.tick, 20000);
}

TEST(ServerFinish, TenLongestNamesFitTheBuffer) {
  memory_server m;
  for (int i = 0; i < 12; ++i) {
    // The 200 letters are more than a slot keeps: 79 of them survive, as the expected entries
    // show. A different letter for each slot makes the order visible.
    ASSERT_EQ(m.join(std::string(200, static_cast<char>('a' + i)), 0, 5000 + i), i);
    m.s.clients[i].car.laps = 1;
  }
  m.take_sent();
  // With no map held there is nothing to free; race_finish has to cope with a null one.
  m.s.fun = nullptr;
  race_finish(&m.s);
  auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 12u);
  // After 9 bytes of head, each of the ten entries takes 79 bytes of name, 5 for " : 32" and 3
  // that are not part of the text. That makes 9 + 10 * 87 = 879 bytes.
  EXPECT_EQ(sent[0].bytes.size(), 9u + 10u * (79u + 5u + 1u + 2u));
  const auto entries = finish_entries(sent[0]);
  ASSERT_EQ(entries.size(), 10u);
  // All scores are equal at 32, so the ranking is plain slot order, and slots 10 and 11 are left
  // out.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(entries[i], std::string(79, static_cast<char>('a' + i)) + " : 32 #0");
  }
}

TEST(ServerFinish, NobodyConnectedRanksNobody) {
  memory_server m;
  m.s.fun = nullptr;
  race_finish(&m.s);
  EXPECT_TRUE(m.take_sent().empty());
  // The move to the next track does not depend on anyone having raced.
  EXPECT_EQ(m.s.tracklist, m.tracks[0]->next);
}

// ---------------------------------------------------------------------------
// Whole races on maps loaded from files.

class ServerRace : public ::testing::Test {
 protected:
  // Made anew for each test, and ahead of the memory_server in the test body, so the map files
  // exist by the time race_start reads them.
  fixture_dir dir{{{"first"}, {"second"}}};
  // Only builds the path.
  std::string map(const std::string& name) { return dir.file("tracks/" + name + "_function.png"); }
};

TEST_F(ServerRace, RaceFormPlacesEverySlotAndKeepsTheRest) {
  memory_server m({"first"}, {map("first")});
  const IPaddress a = address_of(5000);
  ASSERT_EQ(m.join("kept", 9, 5000), 0);
  client& c = m.s.clients[0];
  c.car.x = 200;
  c.car.laps = 2;
  c.car.sector = 17;
  c.car.speed = 3;
  c.car.old_x = 201;
  c.car.lap_state = 4;
  c.car.braking = 1;
  c.push_x = 5;
  m.s.clients[7].car.x = 77;  // inactive slots are placed too
  m.s.clients[7].tick = 3;
  m.s.tick = 4321;
  m.take_sent();

  m.step();
  ASSERT_EQ(m.s.stage, server_start_pause);
  ASSERT_NE(m.s.fun, nullptr);
  for (const client& k : m.s.clients) {
    EXPECT_EQ(k.tick, 4321);
    EXPECT_EQ(k.car.x, 540.0f);
    EXPECT_EQ(k.car.y, 50.0f);
    EXPECT_EQ(k.car.w, 30);
    EXPECT_EQ(k.car.laps, 0);
    EXPECT_EQ(k.car.sector, 0);
    EXPECT_EQ(k.car.speed, 0.0f);
  }
  EXPECT_EQ(c.active, 1);
  EXPECT_STREQ(c.pseudo, "kept");
  EXPECT_EQ(c.car.color, 9);
  EXPECT_EQ(c.car.old_x, 201.0f);
  EXPECT_EQ(c.car.lap_state, 4);
  EXPECT_EQ(c.car.braking, 1);
  EXPECT_EQ(c.push_x, 5);
  EXPECT_EQ(c.address.port, a.port);

  auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, BYTES("track\0\1first\0\0\0\x10\xe1\0\0\0\1"));
  EXPECT_EQ(m.sleeps, (std::vector<uint32_t>{5500}));
  EXPECT_EQ(m.log().substr(m.log().find("loading")), "loading track \"first\"\n");
  // The pause over, the race starts with its first tick.
  m.step();
  EXPECT_EQ(m.s.stage, server_racing);
  EXPECT_EQ(m.log().substr(m.log().find("loading")), "loading track \"first\"\ngo\n");
  EXPECT_EQ(m.sleeps, (std::vector<uint32_t>{5500, 7}));
  EXPECT_EQ(m.s.tick, 4322);
}

TEST_F(ServerRace, NbLapsZeroEndsInTheFirstTickWithAPlayerAndMovesOn) {
  memory_server m({"first", "second"}, {map("first"), map("second")});
  m.s.nb_laps = 0;
  m.s.tick = 17;
  for (int n = 0; n < 3; ++n) m.step();  // the start and three ticks
  m.queue(connect_bytes("solo", 3), address_of(5000));
  ASSERT_EQ(m.run_race(), 0);
  EXPECT_EQ(m.log(),
            "loading track \"first\"\n"
            "go\n"
            "client 0 connected at 20 : 127.0.0.1:5000 (pseudo : solo, color : 3)\n"
            "top 1 : solo - 0\n");
  // No pause before a race nobody is in; three ticks of 7 ms; the finish.
  EXPECT_EQ(m.sleeps, (std::vector<uint32_t>{7, 7, 7, 5000}));
  // A player that has sent no keys yet gets no "positions".
  auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, BYTES("track\0\0first\0\0\0\0\x14\0\0\0\1"));
  EXPECT_EQ(finish_entries(sent[1]), (std::vector<std::string>{"solo : 0 #3"}));
  EXPECT_EQ(m.s.tracklist, m.tracks[1]);
  EXPECT_EQ(m.s.fun, nullptr);

  // The next race is on the next track, from the tick the last one ended at.
  m.sleeps.clear();
  ASSERT_EQ(m.run_race(), 0);
  sent = m.take_sent();
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, BYTES("track\0\1second\0\0\0\0\x14\0\0\0\1"));
  EXPECT_EQ(m.sleeps, (std::vector<uint32_t>{5500, 5000}));
  EXPECT_EQ(m.s.tick, 20);
  EXPECT_EQ(m.s.tracklist, m.tracks[0]);
  EXPECT_NE(m.log().find("loading track \"second\"\ngo\ntop 1 : solo - 0\n"), std::string::npos);
}

// Datagrams that waited through the pause after a race were sent before the
// next race's "track": its "keys" are the race before's (a player whose
// "finish" was lost drives on, its last keys starting at the tick the new
// race starts at) and are dropped, not replayed on the car just placed; a
// "connect" among them joins the new race and gets that race's "track".
TEST_F(ServerRace, WhatWaitedThroughThePauseIsHandledAtTheStartWithoutItsKeys) {
  memory_server m({"first"}, {map("first")});
  m.step();  // the race start: nobody there, no pause
  ASSERT_EQ(m.join("racer", 0, 5000), 0);
  client& c = m.s.clients[0];
  m.s.tick = 300;
  c.tick = 300;
  c.raced = 1;
  const std::string before = m.log();
  m.s.nb_laps = 0;  // the race ends in this tick
  m.step();
  ASSERT_EQ(m.s.stage, server_finish_pause);
  m.s.nb_laps = 3;
  m.take_sent();
  // Sent after the race ended at 300, waiting through the finish's pause.
  m.queue(keys_bytes(300, 700, 40, "IIII"), address_of(5000));
  m.queue(connect_bytes("late", 4), address_of(5001));
  m.step();  // the pause's end: what waited
  m.step();  // the next race's start
  m.step();  // its first tick
  EXPECT_EQ(m.log().substr(before.size()),
            "top 1 : racer - 0\n"
            "client 1 connected at 300 : 127.0.0.1:5001 (pseudo : late, color : 4)\n"
            "loading track \"first\"\n"
            "go\n");
  EXPECT_EQ(c.tick, 300);
  EXPECT_EQ(c.car.x, static_cast<float>(drag_strip::start_x));
  const std::vector<datagram> tracks = m.take_sent("track");
  ASSERT_EQ(tracks.size(), 2u);
  for (const datagram& d : tracks) {
    track_message t;
    ASSERT_TRUE(parse_track(bytes_of(d), d.bytes.size(), &t));
    EXPECT_EQ(t.start, 1);
    EXPECT_EQ(t.first_tick, 300u);
  }
  EXPECT_EQ(tracks[1].address.port, address_of(5001).port);
  EXPECT_EQ(m.sleeps,
            (std::vector<uint32_t>{tick_delay_ms, finish_delay_ms, race_start_delay_ms, 7}));
  EXPECT_EQ(m.s.tick, 301);
}

TEST_F(ServerRace, TwoPlayersEndingTogetherAreRankedByScore) {
  memory_server m({"first"}, {map("first")});
  m.s.nb_laps = 1;
  ASSERT_EQ(race_start(&m.s), 0);
  ASSERT_EQ(m.join("a", 0, 5000), 0);
  ASSERT_EQ(m.join("b", 0, 5001), 1);
  m.s.clients[0].car.laps = 1;
  m.s.clients[1].car.laps = 1;
  // Both reach the lap target in the same tick, and the one sector more gives 32 + 1 = 33 against
  // 32. Slot order decides only equal scores, so the higher slot wins here.
  m.s.clients[1].car.sector = 1;
  EXPECT_TRUE(race_tick(&m.s));
  race_finish(&m.s);
  EXPECT_NE(m.log().find("top 1 : b - 33\ntop 2 : a - 32\n"), std::string::npos);
}

TEST_F(ServerRace, AMapThatFailsToLoadIsSkipped) {
  memory_server m({"first", "missing", "second"},
                  {map("first"), dir.file("tracks/missing_function.png"), map("second")});
  m.s.tracklist = m.tracks[1];
  ASSERT_EQ(race_start(&m.s), 0);
  EXPECT_EQ(m.s.tracklist, m.tracks[2]);
  EXPECT_NE(m.s.fun, nullptr);
  EXPECT_EQ(m.log(), "loading track \"missing\"\nloading track \"second\"\n");
  const std::string err = m.errors();
  EXPECT_EQ(err.rfind("IMG_Load: ", 0), 0u);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(ServerRace, NoLoadableMapEndsTheCycleWithStatus1) {
  memory_server m({"x", "y"}, {dir.file("nothing.png"), dir.file("tracks/list.txt")});
  EXPECT_EQ(m.run_cycle(), 1);
  EXPECT_EQ(m.s.stage, server_over);
  EXPECT_EQ(m.log(), "loading track \"x\"\nloading track \"y\"\n");
  const std::string err = m.errors();
  EXPECT_EQ(err.rfind("IMG_Load: ", 0), 0u);
  EXPECT_NE(err.find("\nIMG_Load: "), std::string::npos);
  EXPECT_NE(err.find("no track of the track list could be loaded\n"), std::string::npos);
  EXPECT_EQ(m.s.fun, nullptr);
}

}  // namespace
