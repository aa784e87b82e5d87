// The server in front of hostile senders: a client that sends keys faster
// than the server ticks, keys left over from the race before, forged
// connects (reflection and lock-out), floods of datagrams, and track files
// too large to load. Each case runs the server in memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/server/harness.h"
#include "tests/support/support.h"

using test_support::fixture_dir;

namespace {

const uint8_t* bytes_of(const datagram& d) {
  return reinterpret_cast<const uint8_t*>(d.bytes.data());
}

size_t total_bytes(const std::vector<datagram>& sent) {
  size_t n = 0;
  for (const datagram& d : sent) n += d.bytes.size();
  return n;
}

// ---------------------------------------------------------------------------
// The pace limit: the player's own time since its placement, on the
// server's clock, not the server tick.

struct pace_case {
  const char* label;
  bool race_start;       // placed at a race start (counts down), or joined
  uint32_t elapsed_ms;   // on the server's clock since the placement
  int32_t server_ticks;  // ticks the server has made meanwhile
  int keys;              // key characters, starting at the slot's clock
  int replayed;          // characters the server replays
};

class ServerPaceLimit : public ::testing::TestWithParam<pace_case> {};

TEST_P(ServerPaceLimit, KeysAreReplayedAsFarAsThePlayersOwnTimeAllows) {
  const pace_case& k = GetParam();
  memory_server m;
  m.s.tick = 1000;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  if (k.race_start) place_race(&m.s, 0);
  client& c = m.s.clients[0];
  m.s.now_ms += k.elapsed_ms;
  m.s.tick += k.server_ticks;
  m.take_sent();
  const std::string keys(static_cast<size_t>(k.keys), 'I');
  // A message within the limit reports the position its keys reach; one
  // beyond it reports another (a cheater's) and is corrected.
  const car expected = replay_from_start(keys.substr(0, static_cast<size_t>(k.replayed)), m.s.fun);
  const bool cut = k.replayed < k.keys;
  const int32_t x = cut ? 0 : truncate_coordinate(expected.x);
  const int32_t y = cut ? 0 : truncate_coordinate(expected.y);
  m.feed(keys_bytes(1000, x, y, keys), address_of(5000));
  EXPECT_EQ(truncate_coordinate(c.car.x), truncate_coordinate(expected.x));
  EXPECT_EQ(m.take_sent("collision").size(), cut ? 1u : 0u);
  EXPECT_EQ(c.car_tick, 1000 + k.replayed);
}

constexpr int slack = pace_slack_ticks;
constexpr int lead = start_lead_ticks;
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerPaceLimit,
    ::testing::Values(pace_case{"joined_five_keys_at_once", false, 0, 0, 5, 5},
                      pace_case{"joined_the_slack_at_once", false, 0, 0, slack, slack},
                      pace_case{"joined_one_past_the_slack", false, 0, 0, slack + 1, slack},
                      pace_case{"joined_a_second_ago", false, 1001, 143, 1000, 143 + slack},
                      // A server that ticks every 11 ms: a player paced by it
                      // is far within its own time.
                      pace_case{"slow_server", false, 9900, 900, 905, 905},
                      pace_case{"slow_server_fast_client", false, 9900, 900, 1000, 1000},
                      pace_case{"in_the_countdown", true, 4000, 0, 50, slack},
                      pace_case{"race_start_at_go", true, race_start_delay_ms, 0, lead, lead},
                      pace_case{"race_start_past_the_slack", true, race_start_delay_ms, 0,
                                lead + slack + 1, lead + slack}),
    [](const ::testing::TestParamInfo<pace_case>& i) { return std::string(i.param.label); });

// A cheater that sends a thousand full-throttle keys every tick from the
// tick the server last confirmed or corrected, reporting the position it
// would reach (`honest_positions`: the position of the keys the server can
// replay, as a client holding itself at the limit would). Returns the
// server ticks the race took to end (0: not within `max_ticks`).
int ticks_to_finish_a_lap(memory_server& m, int max_ticks, bool at_the_limit = false) {
  m.s.nb_laps = 1;
  uint32_t from = static_cast<uint32_t>(m.s.tick);
  const int32_t start = m.s.tick;
  car own = m.s.clients[0].car;
  for (int n = 0; n < max_ticks; ++n) {
    const client& c = m.s.clients[0];
    std::string keys(1000, 'I');
    int32_t x = 0, y = 0;
    if (at_the_limit) {
      const int32_t room = pace_allowance(&m.s, c) - ticks_after(c.car_tick, c.placed_tick);
      keys.resize(room > 0 ? static_cast<size_t>(room) : 0);
      car next = c.car;
      for (size_t k = 0; k < keys.size(); ++k) move_car(&next, KEY_ACCEL, m.s.fun);
      x = truncate_coordinate(next.x);
      y = truncate_coordinate(next.y);
      own = next;
    }
    m.queue(keys_bytes(static_cast<int32_t>(from), x, y, keys), address_of(5000));
    if (m.tick()) return m.s.tick - start + 1;
    for (const datagram& d : m.take_sent()) {
      positions_message p;
      collision_message c;
      if (parse_positions(bytes_of(d), d.bytes.size(), &p)) from = p.player_tick;
      if (parse_collision(bytes_of(d), d.bytes.size(), &c)) from = c.tick;
    }
  }
  return 0;
}

int honest_lap_ticks(SDL_Surface* fun) {
  car local = replay_from_start("", fun);
  int lap_ticks = 0;
  while (local.laps == 0) {
    move_car(&local, KEY_ACCEL, fun);
    ++lap_ticks;
  }
  return lap_ticks;
}

TEST(ServerSpeedHack, AThousandKeysPerMessageDriveNoFasterThanThePlayersOwnTime) {
  memory_server m;
  ASSERT_EQ(m.join("cheat", 0, 5000), 0);
  const int lap_ticks = honest_lap_ticks(m.s.fun);
  const int ticks = ticks_to_finish_a_lap(m, 5 * lap_ticks);
  std::printf("lap of %d ticks driven by the cheater in %d server ticks\n", lap_ticks, ticks);
  EXPECT_GE(ticks, lap_ticks - pace_slack_ticks);
}

TEST(ServerSpeedHack, ACheaterAtTheLimitGainsTheSlackInARace) {
  // It reports the right position, so it is never corrected; an honest
  // player paced at one tick per 7 ms drives the lap in lap_ticks.
  memory_server m;
  ASSERT_EQ(m.join("cheat", 0, 5000), 0);
  const int lap_ticks = honest_lap_ticks(m.s.fun);
  const int ticks = ticks_to_finish_a_lap(m, 5 * lap_ticks, true);
  std::printf("a cheater at the limit: a lap of %d ticks in %d server ticks, %d gained\n",
              lap_ticks, ticks, lap_ticks - ticks);
  EXPECT_EQ(m.take_sent("collision").size(), 0u);
  EXPECT_GT(ticks, 0);
  EXPECT_LE(lap_ticks - ticks, pace_slack_ticks);
}

// ---------------------------------------------------------------------------
// Keys left over from the race before.

TEST(ServerStaleKeys, KeysStartingAfterTheClockAtARaceStartAreDropped) {
  memory_server m;
  m.s.tick = 700;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  client& c = m.s.clients[0];
  // The old race ended at tick 900 with the player's keys confirmed to 903;
  // its "finish" was lost, so it still sends keys from 903. The new race
  // places everyone at 900.
  m.s.tick = 900;
  for (int i = 0; i < max_clients; ++i) place_race(&m.s, i);
  m.take_sent();
  const std::string before = m.log();
  const std::string old_keys(400, 'I');
  m.feed(keys_bytes(903, 1005, 656, old_keys), address_of(5000));
  EXPECT_EQ(c.car.x, 540.0f);
  EXPECT_EQ(c.tick, 900);
  EXPECT_EQ(m.log(), before);
  EXPECT_TRUE(m.take_sent().empty());

  // The new race's keys start at the clock and are replayed; from then on a
  // message that starts after the clock (a lost correction) is passed over
  // as before.
  const car first = replay_from_start("IIII", m.s.fun);
  m.feed(keys_bytes(900, truncate_coordinate(first.x), truncate_coordinate(first.y), "IIII"),
         address_of(5000));
  EXPECT_EQ(c.tick, 904);
  EXPECT_EQ(std::memcmp(&c.car, &first, sizeof first), 0);
  const car later = replay_from_start("IIIIJJ", m.s.fun);
  m.feed(keys_bytes(906, truncate_coordinate(later.x), truncate_coordinate(later.y), "IIJJ"),
         address_of(5000));
  EXPECT_EQ(c.tick, 906);
  EXPECT_TRUE(m.take_sent().empty());
}

// ---------------------------------------------------------------------------
// Reflection: forged connects get no stream of "positions".

TEST(ServerReflection, ASilentAddressGetsOnlyTrackAndAtItsTimeOutDisconnected) {
  memory_server m;
  m.s.nb_laps = 5;
  // 32 "connect"s from addresses that never answer, 12 bytes each.
  size_t received = 0;
  for (int i = 0; i < max_clients; ++i) {
    const std::string connect = connect_bytes("x", 0);
    received += connect.size();
    m.queue(connect, address_of(static_cast<uint16_t>(7000 + i), 0x7f000002));
  }
  for (int n = 0; n <= timeout_ticks + 1; ++n) ASSERT_FALSE(race_tick(&m.s));
  const auto sent = m.take_sent();
  size_t tracks = 0, disconnected = 0;
  for (const datagram& d : sent) {
    const message_kind kind = recognise_message(bytes_of(d), d.bytes.size());
    tracks += kind == message_track;
    disconnected += kind == message_disconnected;
  }
  EXPECT_EQ(tracks, 32u);
  EXPECT_EQ(disconnected, 32u);
  EXPECT_EQ(sent.size(), 64u);
  std::printf("32 forged connects: %zu bytes received, %zu bytes sent\n", received,
              total_bytes(sent));
  EXPECT_EQ(count_active(&m.s), 0);
}

TEST(ServerReflection, PlayersWithoutKeysTakeNoPartInCollisions) {
  // Forged players' cars wait stacked on the start line, where a real one
  // starts too: they neither push nor are pushed.
  memory_server m;
  m.s.nb_laps = 5;
  m.s.col = 1;
  m.tracks[0]->start_x = 300;  // well inside the map, where pushes apply
  SDL_Surface* image = test_support::make_surface(car_size, car_size);
  test_support::fill_rect(image, 3, 8, 24, 14, 200, 30, 30);
  build_car_masks(&m.s, image);
  SDL_FreeSurface(image);
  ASSERT_TRUE(car_masks_ready(&m.s));
  for (int i = 0; i < 8; ++i) {
    m.queue(connect_bytes("x", 0), address_of(static_cast<uint16_t>(7000 + i), 0x7f000002));
  }
  m.queue(connect_bytes("real", 0), address_of(5000));
  m.queue(keys_bytes(0, 300, 50, "A"), address_of(5000));
  std::vector<datagram> sent;
  for (int n = 0; n <= timeout_ticks + 1; ++n) {
    ASSERT_FALSE(race_tick(&m.s));
    for (datagram& d : m.take_sent()) sent.push_back(d);
  }
  size_t to_real = 0, collisions_to_real = 0, to_forged = 0;
  for (const datagram& d : sent) {
    const bool real = d.address.port == address_of(5000).port;
    const message_kind kind = recognise_message(bytes_of(d), d.bytes.size());
    if (real) {
      ++to_real;
      collisions_to_real += kind == message_collision;
    } else {
      ++to_forged;
      EXPECT_TRUE(kind == message_track || kind == message_disconnected) << message_kind_name(kind);
    }
  }
  EXPECT_EQ(collisions_to_real, 0u);
  EXPECT_GT(to_real, 0u);
  EXPECT_EQ(to_forged, 16u);
  for (SDL_Surface*& mask : m.s.cars) {
    SDL_FreeSurface(mask);
    mask = nullptr;
  }
}

TEST(ServerReflection, PositionsStartWithTheFirstReplayedKey) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  ASSERT_FALSE(race_tick(&m.s));
  EXPECT_TRUE(m.take_sent("positions").empty());
  // Keys that replay nothing (stale, or passed over) do not count.
  m.queue(keys_bytes(-5, 540, 50, "AAAA"), address_of(5000));
  m.queue(keys_bytes(1000, 540, 50, "AAAA"), address_of(5000));
  ASSERT_FALSE(race_tick(&m.s));
  EXPECT_TRUE(m.take_sent("positions").empty());
  m.queue(keys_bytes(m.s.clients[0].tick, 540, 50, "A"), address_of(5000));
  ASSERT_FALSE(race_tick(&m.s));
  EXPECT_EQ(m.take_sent("positions").size(), 1u);
}

// ---------------------------------------------------------------------------
// Lock-out: with the table full, a connect takes the slot that has waited
// longest without its car moving, once that slot is past its grace.

// Keys that move the car from the start line, in sync.
std::string moving_keys(memory_server& m, int32_t from) {
  const car moved = replay_from_start("I", m.s.fun);
  return keys_bytes(from, truncate_coordinate(moved.x), truncate_coordinate(moved.y), "I");
}

TEST(ServerLockOut, AConnectTakesTheSlotWaitingLongestWithoutItsCarMoving) {
  memory_server m;
  m.s.tick = 100;
  for (int i = 0; i < max_clients; ++i) {
    ASSERT_EQ(m.join("forged", 0, static_cast<uint16_t>(7000 + i)), i);
  }
  // Slots 0, 5 and 30 have driven; slot 4 sent keys that leave its car on
  // the start line; slot 1's player left and another took the slot, so it
  // has waited least.
  for (const int i : {0, 5, 30}) {
    m.feed(moving_keys(m, 100), address_of(static_cast<uint16_t>(7000 + i)));
    ASSERT_EQ(m.s.clients[i].moved, 1);
  }
  m.feed(keys_bytes(100, 540, 50, "A"), address_of(7004));
  ASSERT_EQ(m.s.clients[4].moved, 0);
  m.feed(disconnect_bytes(), address_of(7001));
  ASSERT_EQ(m.join("later", 0, 7100), 1);
  m.s.tick = 130;
  m.take_sent();
  const std::string before = m.log();

  // The real player takes slot 2, and its player is told.
  m.feed(connect_bytes("real", 3), address_of(5000));
  EXPECT_EQ(lookup(&m.s, address_of(5000)), 2);
  EXPECT_EQ(lookup(&m.s, address_of(7002)), -1);
  auto sent = m.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, BYTES("disconnected\0"));
  EXPECT_EQ(sent[0].address.port, address_of(7002).port);
  EXPECT_EQ(std::string(sent[1].bytes.c_str()), "track");
  EXPECT_EQ(sent[1].address.port, address_of(5000).port);
  EXPECT_EQ(m.log().substr(before.size()),
            "client 2 replaced at 130\n"
            "client 2 connected at 130 : 127.0.0.1:5000 (pseudo : real, color : 3)\n");

  // The next ones go to the longest waiting in turn (3, 4, 6, ... 29, 31,
  // then 1), never to a slot whose car has moved, nor to one just given:
  // once those are all taken, the rest of the tick's connects are refused.
  std::vector<int> taken;
  for (int i = 0; i < 200; ++i) {
    const IPaddress a = address_of(static_cast<uint16_t>(8000 + i));
    m.feed(connect_bytes("spray", 0), a);
    taken.push_back(lookup(&m.s, a));
  }
  std::vector<int> order;
  for (int i = 3; i < max_clients; ++i) {
    if (i != 5 && i != 30) order.push_back(i);
  }
  order.push_back(1);
  EXPECT_EQ(std::vector<int>(taken.begin(), taken.begin() + 28), order);
  EXPECT_EQ(std::vector<int>(taken.begin() + 28, taken.end()), std::vector<int>(172, -1));
  for (const int i : {0, 5, 30}) {
    EXPECT_EQ(lookup(&m.s, address_of(static_cast<uint16_t>(7000 + i))), i);
  }
  EXPECT_EQ(lookup(&m.s, address_of(5000)), 2);
  EXPECT_EQ(count_active(&m.s), 32);

  // Past the grace, the real player's slot is safe once its car has moved;
  // the sprayed ones go again, longest waiting first.
  m.feed(moving_keys(m, 130), address_of(5000));
  m.s.tick = 130 + join_grace_ticks;
  m.feed(connect_bytes("spray", 0), address_of(9000));
  EXPECT_EQ(lookup(&m.s, address_of(9000)), 3);
  for (int i = 0; i < 40; ++i) m.feed(connect_bytes("spray", 0), address_of(9100 + i));
  EXPECT_EQ(lookup(&m.s, address_of(5000)), 2);
}

TEST(ServerLockOut, ASlotJustGivenIsNotTakenBackByTheNextConnect) {
  // 31 players who have raced, then two newcomers in one tick: the first
  // gets the last slot and keeps it; the second gets no answer.
  memory_server m;
  m.s.nb_laps = 5;
  for (int i = 0; i < max_clients - 1; ++i) {
    ASSERT_EQ(m.join("p", 0, static_cast<uint16_t>(7000 + i)), i);
    m.feed(moving_keys(m, 0), address_of(static_cast<uint16_t>(7000 + i)));
  }
  m.take_sent();
  m.queue(connect_bytes("first", 1), address_of(5000));
  m.queue(connect_bytes("second", 2), address_of(5001));
  ASSERT_FALSE(race_tick(&m.s));
  EXPECT_EQ(lookup(&m.s, address_of(5000)), max_clients - 1);
  EXPECT_EQ(lookup(&m.s, address_of(5001)), -1);
  const auto tracks = m.take_sent("track");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].address.port, address_of(5000).port);
  EXPECT_EQ(m.log().find(" replaced at "), std::string::npos) << m.log();
}

TEST(ServerLockOut, AFullTableOfFreshSlotsRefusesNewcomersUntilTheGraceEnds) {
  memory_server m;
  m.s.nb_laps = 5;
  for (int i = 0; i < max_clients; ++i) m.queue(connect_bytes("spray", 0), address_of(7000 + i));
  ASSERT_FALSE(race_tick(&m.s));
  for (int t = 1; t < join_grace_ticks; ++t) {
    m.queue(connect_bytes("late", 0), address_of(static_cast<uint16_t>(8000 + t)));
    ASSERT_FALSE(race_tick(&m.s));
    EXPECT_EQ(lookup(&m.s, address_of(static_cast<uint16_t>(8000 + t))), -1) << t;
  }
  m.queue(connect_bytes("late", 0), address_of(9000));
  ASSERT_FALSE(race_tick(&m.s));
  EXPECT_EQ(lookup(&m.s, address_of(9000)), 0);
  EXPECT_EQ(lookup(&m.s, address_of(7000)), -1);
}

// ---------------------------------------------------------------------------
// Receive budget.

TEST(ServerFlood, ATickHandlesAtMostItsBudgetAndTheBeatGoesOn) {
  memory_server m;
  m.s.nb_laps = 5;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.feed(keys_bytes(0, 540, 50, "A"), address_of(5000));
  m.take_sent();
  for (int i = 0; i < 3000; ++i) m.queue(BYTES("junk\0"), address_of(9000));
  ASSERT_FALSE(race_tick(&m.s));
  EXPECT_EQ(m.waiting(), 3000u - max_datagrams_per_tick);
  EXPECT_EQ(m.take_sent("positions").size(), 1u);
  EXPECT_EQ(m.s.tick, 1);
  ASSERT_FALSE(race_tick(&m.s));
  ASSERT_FALSE(race_tick(&m.s));
  EXPECT_EQ(m.waiting(), 0u);
  EXPECT_EQ(m.s.tick, 3);
}

// ---------------------------------------------------------------------------
// Names in log lines.

struct name_case {
  const char* label;
  std::string name;
  std::string printed;
};

class ServerNameEscaping : public ::testing::TestWithParam<name_case> {};

TEST_P(ServerNameEscaping, ControlsAndBrokenBytesAreEscapedUtf8Stays) {
  const name_case& k = GetParam();
  char pseudo[pseudo_size];
  copy_pseudo(pseudo, k.name.data(), k.name.size());
  char out[printable_pseudo_size];
  EXPECT_EQ(std::string(printable_pseudo(pseudo, out)), k.printed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerNameEscaping,
    ::testing::Values(
        name_case{"plain", "Bot 42 [fast]", "Bot 42 [fast]"},
        name_case{"backslash", "a\\x0ab\\", "a\\\\x0ab\\\\"},
        name_case{"newline_and_escape", "a\nclient 9\x1b[2J", "a\\x0aclient 9\\x1b[2J"},
        name_case{"tab_and_delete", "\t\x7f", "\\x09\\x7f"},
        name_case{"c1_single_byte", "\x9b" "2J\x85", "\\x9b2J\\x85"},
        name_case{"c1_in_utf8", "\xc2\x9b" "2J\xc2\x80\xc2\x9f", "\\xc2\\x9b2J\\xc2\\x80\\xc2\\x9f"},
        name_case{"utf8_text", "Zoë 車 🏎", "Zoë 車 🏎"},
        name_case{"no_break_space_is_text", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        name_case{"cut_sequence", "ab\xe8\xbb", "ab\\xe8\\xbb"},
        name_case{"latin1_byte", "Jos\xe9", "Jos\\xe9"},
        name_case{"overlong_newline", "\xc0\x8a\xe0\x80\x8a", "\\xc0\\x8a\\xe0\\x80\\x8a"},
        name_case{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        name_case{"past_u10ffff", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        name_case{"longest", std::string(100, '\x9b'), [] {
                    std::string s;
                    for (int i = 0; i < 79; ++i) s += "\\x9b";
                    return s;
                  }()}),
    [](const ::testing::TestParamInfo<name_case>& i) { return std::string(i.param.label); });
// clang-format on

TEST(ServerNameEscaping, TheRankingLineEscapesToo) {
  memory_server m;
  ASSERT_EQ(m.join("a\\b\xc2\x9b", 0, 5000), 0);
  m.s.fun = nullptr;
  race_finish(&m.s);
  EXPECT_NE(m.log().find("top 1 : a\\\\b\\xc2\\x9b - 0\n"), std::string::npos) << m.log();
}

// ---------------------------------------------------------------------------
// The two lines that need no field of the message.

TEST(ServerShortDatagrams, TheirLinesArePrintedEvenWhenTooShortToParse) {
  memory_server m;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  m.take_sent();
  const std::string before = m.log();
  m.feed(BYTES("connect\0"), address_of(5000));
  m.feed(BYTES("keys\0\0\0"), address_of(6000));
  EXPECT_EQ(m.log().substr(before.size()),
            "client 0 allready connected\ndiscarded \"keys\" message\n");
  EXPECT_TRUE(m.take_sent().empty());
  EXPECT_EQ(count_active(&m.s), 1);
}

// ---------------------------------------------------------------------------
// Track files too large to load.

class ServerLargeMaps : public ::testing::Test {
 protected:
  // Writes a width x height image (PNG, or BMP when bmp) under the
  // directory and returns its path.
  std::string image(const std::string& name, int width, int height, bool bmp = false) {
    SDL_Surface* s = test_support::make_surface(width, height);
    const std::string path = dir.file(name);
    const bool ok = bmp ? SDL_SaveBMP(s, path.c_str()) == 0 : test_support::write_png(s, path);
    SDL_FreeSurface(s);
    EXPECT_TRUE(ok) << path;
    return path;
  }
  fixture_dir dir;
};

// A map larger than the limit is refused before it is decoded, whatever its
// format (a BMP named .png is decoded as a BMP); the picture, which the
// server never reads, is not its to refuse.
TEST_F(ServerLargeMaps, AMapLargerThanTheLimitIsRefusedAndTheNextTrackRaced) {
  const std::string side = std::to_string(max_image_side);
  const std::string wide = image("wide.png", max_image_side + 1, 2);
  const std::string tall = image("tall_bmp.png", 3, max_image_side + 1, true);
  const std::string big_picture = image("big.png", 2, max_image_side + 1);
  const std::string fits = image("fits.png", max_image_side, 2);
  memory_server m({"wide", "tall", "picture"}, {wide, tall, fits});
  std::free(m.tracks[2]->image_path);
  m.tracks[2]->image_path = strdup(big_picture.c_str());
  ASSERT_EQ(race_start(&m.s), 0);
  EXPECT_EQ(m.s.tracklist, m.tracks[2]);
  ASSERT_NE(m.s.fun, nullptr);
  EXPECT_EQ(m.s.fun->w, max_image_side);
  EXPECT_EQ(m.log(), "loading track \"wide\"\nloading track \"tall\"\nloading track \"picture\"\n");
  EXPECT_EQ(m.errors(), wide + ": 4097x2 pixels, larger than " + side + "x" + side + "\n" + tall +
                            ": 3x4097 pixels, larger than " + side + "x" + side + "\n");
}

// ---------------------------------------------------------------------------
// Log folding.

TEST(ServerLogFolding, RepeatsWithinASecondAreCountedAndTheCountPrintedWhenItEnds) {
  memory_server m;
  m.s.nb_laps = 5;
  ASSERT_EQ(m.join("p", 0, 5000), 0);
  const std::string before = m.log();
  // A flood of "keys" from a stranger, with "allready connected" lines of
  // the player among them, all in one tick.
  for (int i = 0; i < 140; ++i) m.queue(keys_bytes(0, 0, 0, "I"), address_of(6000));
  m.queue(connect_bytes("p", 0), address_of(5000));
  for (int i = 0; i < 140; ++i) m.queue(keys_bytes(0, 0, 0, "I"), address_of(6000));
  m.queue(connect_bytes("p", 0), address_of(5000));
  m.step();
  const std::string discarded = "discarded \"keys\" message\n";
  const std::string again = "client 0 allready connected\n";
  EXPECT_EQ(m.log().substr(before.size()), discarded + discarded + discarded + again + again);

  // The second ends: the ticks pause 7 ms each, and the 144th tick begins
  // at 1001 ms.
  for (int n = 0; n < 142; ++n) m.step();
  EXPECT_EQ(m.log().find("repeated"), std::string::npos);
  m.step();
  EXPECT_EQ(m.log().substr(before.size()), discarded + discarded + discarded + again + again +
                                               "repeated 277 more times: " + discarded);
  // A new second starts afresh.
  m.queue(keys_bytes(0, 0, 0, "I"), address_of(6000));
  m.step();
  EXPECT_EQ(m.s.stage, server_racing);
  EXPECT_EQ(m.log().substr(m.log().size() - discarded.size()), discarded);
}

TEST(ServerLogFolding, DifferentLinesAndLinesInPiecesAreNotFolded) {
  memory_server m;
  for (int i = 0; i < 40; ++i) log_line(&m.s, "client %d timeout at %d\n", i % max_clients, i);
  for (int i = 0; i < 5; ++i) {
    log_line(&m.s, "announcing server... ");
    log_line(&m.s, "done\n");
  }
  end_log_folds(&m.s, true);
  const std::string log = m.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 45) << log;
  EXPECT_EQ(log.find("repeated"), std::string::npos);
}

TEST(ServerLogFolding, ASprayOfConnectsThatReplaceEachOtherIsFoldedByKind) {
  memory_server m;
  m.s.nb_laps = 5;
  for (int i = 0; i < max_clients; ++i) {
    ASSERT_EQ(m.join("forged", 0, static_cast<uint16_t>(7000 + i)), i);
  }
  m.s.now_ms += log_fold_ms;  // a second later than the joins
  end_log_folds(&m.s, false);
  const std::string before = m.log();
  // 2000 connects from ever new addresses and names, each replacing the
  // longest waiting: two lines each, 4000 lines that mostly differ. They
  // come a table at a time, each table once the one before is past its
  // grace, all within the second.
  for (int i = 0; i < 2000; ++i) {
    m.queue(connect_bytes("n" + std::to_string(i), 0), address_of(static_cast<uint16_t>(9000 + i)));
    if (i % max_clients == max_clients - 1 || i == 1999) {
      m.s.tick += join_grace_ticks;
      while (receive_packet(&m.s) > 0) handle_datagram(&m.s);
    }
  }
  m.s.now_ms += log_fold_ms;
  end_log_folds(&m.s, false);
  const std::string log = m.log().substr(before.size());

  // Every line is printed or counted, in far fewer lines.
  long long events = 0;
  int lines = 0;
  size_t at = 0;
  for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
    const std::string line = log.substr(at, end - at);
    events += line.rfind("repeated ", 0) == 0 ? std::stoll(line.substr(9)) : 1;
  }
  EXPECT_EQ(events, 4000);
  EXPECT_LE(lines, 2 * log_kind_printed + log_fold_lines + log_fold_kinds) << log;
  EXPECT_NE(log.find(" more lines like: client "), std::string::npos) << log;
  EXPECT_NE(log.find("(pseudo : n1999, color : 0)\n"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------
// Orderly stop (the signals themselves: udp_test).

class ServerStop : public ::testing::Test {
 protected:
  fixture_dir dir{{{"strip"}}};
  std::string map = dir.file("tracks/strip_function.png");
};

TEST_F(ServerStop, AStopEndsTheTickAndTellsEveryPlayer) {
  memory_server m({"strip"}, {map});
  m.s.nb_laps = 5;
  m.queue(connect_bytes("a", 0), address_of(5000));
  m.queue(connect_bytes("b", 1), address_of(5001));
  m.queue(keys_bytes(0, 540, 50, "A"), address_of(5000));
  m.stop_at_sleep = 3;  // during the third tick
  EXPECT_EQ(m.run_cycle(), 0);
  EXPECT_EQ(m.sleeps, (std::vector<uint32_t>{7, 7, 7}));
  const auto sent = m.take_sent();
  ASSERT_GE(sent.size(), 2u);
  const datagram& last = sent[sent.size() - 1];
  const datagram& before_last = sent[sent.size() - 2];
  EXPECT_EQ(before_last.bytes, BYTES("disconnected\0"));
  EXPECT_EQ(before_last.address.port, address_of(5000).port);
  EXPECT_EQ(last.bytes, BYTES("disconnected\0"));
  EXPECT_EQ(last.address.port, address_of(5001).port);
  for (const datagram& d : sent) EXPECT_NE(std::string(d.bytes.c_str()), "finish");
  EXPECT_EQ(count_active(&m.s), 0);
  const std::string log = m.log();
  EXPECT_EQ(log.substr(log.size() - 14), "\nstopped at 3\n") << log;
}

TEST_F(ServerStop, AStopDuringThePausesEndsThemAndTellsEveryPlayer) {
  for (const size_t at : {size_t{1}, size_t{2}}) {  // the race start's pause, the finish's
    memory_server m({"strip"}, {map});
    m.s.nb_laps = 0;
    ASSERT_EQ(m.join("a", 0, 5000), 0);
    m.stop_at_sleep = at;
    EXPECT_EQ(m.run_cycle(), 0);
    EXPECT_EQ(m.sleeps.size(), at);
    const auto sent = m.take_sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().bytes, BYTES("disconnected\0"));
    EXPECT_EQ(count_active(&m.s), 0);
  }
}

}  // namespace
