// The player machine with keys from a source of the caller's own, as a
// program other than the bot drives it: the keys it is given are the keys
// it logs, steps and sends, and a source with no keys stops it.
#include "player/player.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using bytes = std::vector<uint8_t>;

struct scripted_world {
  std::deque<bytes> inbox;
  std::vector<bytes> sent;
  std::vector<int> keys;  // handed out one per pass
  size_t next_key = 0;
  std::vector<car> cars_seen;
  IPaddress server{};
  long flood = 0;  // datagrams from a stranger, waiting before the inbox
  long receives = 0;
};

int world_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                  IPaddress* sender) {
  scripted_world* w = static_cast<scripted_world*>(context);
  ++w->receives;
  if (w->flood > 0) {
    --w->flood;
    *length = capacity < 4 ? capacity : 4;
    std::memcpy(buffer, "junk", *length);
    *sender = w->server;
    sender->port = static_cast<uint16_t>(sender->port + 1);
    return 1;
  }
  if (w->inbox.empty()) return 0;
  const bytes d = w->inbox.front();
  w->inbox.pop_front();
  *length = d.size() < capacity ? d.size() : capacity;
  std::memcpy(buffer, d.data(), *length);
  *sender = w->server;
  return 1;
}

bool world_send(void* context, const uint8_t* data, size_t length, const IPaddress&) {
  static_cast<scripted_world*>(context)->sent.emplace_back(data, data + length);
  return true;
}

bool scripted_keys(void* context, const track*, const car* c, SDL_Surface*, int* keys) {
  scripted_world* w = static_cast<scripted_world*>(context);
  if (w->next_key >= w->keys.size()) return false;
  w->cars_seen.push_back(*c);
  *keys = w->keys[w->next_key++];
  return true;
}

class ScriptedPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::make_unique<test_support::fixture_dir>(
        std::vector<test_support::fixture_track>{test_support::fixture_track{"strip"}});
    path = dir->file("tracks/strip_function.png");
    strip = track{};
    strip.name = name;
    strip.function_path = &path[0];
    strip.start_x = test_support::drag_strip::start_x;
    strip.start_y = test_support::drag_strip::start_y;
    strip.start_angle = test_support::drag_strip::start_angle;
    test_support::link_track_ring({&strip});

    world.server.host = htonl(0x7f000001);
    world.server.port = htons(3600);
    player_init(&p);
    p.io = datagram_io{world_receive, world_send, nullptr, &world};
    p.keys = key_source{scripted_keys, &world, nullptr};
    p.out = std::fopen("/dev/null", "w");
    p.err = std::fopen("/dev/null", "w");
    packet.data = packet_data;
    packet.maxlen = sizeof packet_data;
    packet.address = world.server;
    p.packet = &packet;
    p.server_known = true;
    p.tracklist = &strip;
  }
  void TearDown() override {
    player_close(&p);
    std::fclose(p.out);
    std::fclose(p.err);
  }
  bytes track_datagram(uint32_t tick, uint8_t start = 0) {
    bytes b(packet_capacity);
    b.resize(build_track(b.data(), b.size(), start, "strip", tick, 1));
    return b;
  }
  static bytes positions_datagram(uint32_t server_tick, uint32_t confirmed) {
    bytes b(packet_capacity);
    writer w = begin_positions(b.data(), b.size(), server_tick);
    b.resize(end_positions(&w, confirmed));
    return b;
  }
  static bytes named(const char* name) {
    return bytes(reinterpret_cast<const uint8_t*>(name),
                 reinterpret_cast<const uint8_t*>(name) + std::strlen(name) + 1);
  }
  // Steps until `ms` of pauses have passed or the player is over; the
  // milliseconds of the "connect"s sent meanwhile, counted from the start.
  std::vector<uint32_t> run_for(uint32_t ms, uint32_t* clock) {
    std::vector<uint32_t> connects;
    const uint32_t until = *clock + ms;
    while (*clock < until && p.stage != player_over) {
      const size_t before = world.sent.size();
      const uint32_t pause = player_step(&p);
      for (size_t i = before; i < world.sent.size(); ++i)
        if (std::string(reinterpret_cast<const char*>(world.sent[i].data())) == "connect")
          connects.push_back(*clock);
      *clock += pause;
    }
    return connects;
  }
  size_t connects_sent() const {
    size_t n = 0;
    for (const bytes& b : world.sent)
      n += std::string(reinterpret_cast<const char*>(b.data())) == "connect";
    return n;
  }

  std::unique_ptr<test_support::fixture_dir> dir;
  std::string path;
  char name[6] = "strip";
  track strip;
  scripted_world world;
  uint8_t packet_data[packet_capacity] = {};
  UDPpacket packet{};
  player_state p;
};

TEST_F(ScriptedPlayer, TheSourcesKeysAreLoggedSteppedAndSent) {
  world.keys = {KEY_ACCEL, KEY_ACCEL | KEY_LEFT, KEY_BRAKE, 0};
  player_connect(&p, "someone", 3);
  ASSERT_EQ(world.sent.size(), 1u);
  world.inbox.push_back(track_datagram(40));
  // The wait pass that hears "track" runs the race's first pass too.
  EXPECT_EQ(player_step(&p), tick_ms);
  EXPECT_EQ(p.stage, player_racing);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(player_step(&p), tick_ms);
  ASSERT_EQ(world.sent.size(), 5u);
  keys_message k{};
  ASSERT_TRUE(parse_keys(world.sent.back().data(), world.sent.back().size(), &k));
  EXPECT_EQ(k.first_tick, 40u);
  EXPECT_EQ(std::string(k.keys, k.key_count), "IKEA");

  // The source saw the car as the physics left it after the keys before.
  SDL_Surface* fun = test_support::make_drag_strip_map();
  car c = world.cars_seen[0];
  for (size_t i = 0; i + 1 < world.cars_seen.size(); ++i) {
    move_car(&c, world.keys[i], fun);
    EXPECT_EQ(std::memcmp(&c, &world.cars_seen[i + 1], sizeof c), 0) << i;
  }
  SDL_FreeSurface(fun);

  // No keys to be had: the player stops at once, the map released.
  EXPECT_EQ(player_step(&p), 0u);
  EXPECT_EQ(p.stage, player_over);
  EXPECT_EQ(p.end, player_keys_failed);
  EXPECT_EQ(p.race.fun, nullptr);
  EXPECT_EQ(world.sent.size(), 5u);
}

TEST_F(ScriptedPlayer, ATrackEndingARaceStartsTheNextWithoutBeingSentAgain) {
  world.keys.assign(20, KEY_ACCEL);
  player_connect(&p, "someone", 3);
  world.inbox.push_back(track_datagram(10));
  player_step(&p);
  player_step(&p);
  world.inbox.push_back(track_datagram(500));
  // The race ends on the new "track"; the rest of that wait pass pauses.
  EXPECT_EQ(player_step(&p), tick_ms);
  EXPECT_EQ(p.stage, player_waiting);
  EXPECT_TRUE(p.track_waiting);
  // Nothing new arrives: the next wait pass starts that race.
  const size_t sent = world.sent.size();
  EXPECT_EQ(player_step(&p), tick_ms);
  EXPECT_EQ(p.stage, player_racing);
  ASSERT_EQ(world.sent.size(), sent + 1);
  keys_message k{};
  ASSERT_TRUE(parse_keys(world.sent.back().data(), world.sent.back().size(), &k));
  EXPECT_EQ(k.first_tick, 500u);
  EXPECT_EQ(k.key_count, 1u);
}

// A flood on the player's port, faster than it can read, cannot hold a race
// pass: the pass reads a bounded number of datagrams, sends its keys and
// returns its pause, and the rest wait for the passes after it.
TEST_F(ScriptedPlayer, AFloodCannotHoldARacePass) {
  world.keys.assign(3, KEY_ACCEL);
  player_connect(&p, "someone", 3);
  world.inbox.push_back(track_datagram(40));
  ASSERT_EQ(player_step(&p), tick_ms);
  ASSERT_EQ(p.stage, player_racing);
  const size_t sent = world.sent.size();

  world.flood = 100000;
  world.receives = 0;
  EXPECT_EQ(player_step(&p), tick_ms);
  EXPECT_LE(world.receives, long{max_datagrams_per_pass});
  EXPECT_EQ(world.sent.size(), sent + 1);  // the pass's "keys"
  EXPECT_GT(world.flood, 0);
  EXPECT_EQ(p.stage, player_racing);
}

// ---------------------------------------------------------------------------
// A player that stays: "connect" again until a "track" answers, a wait
// longer than the server's longest silence, and a new "connect" once the
// server has dropped it or gone silent in a race.

TEST_F(ScriptedPlayer, ConnectIsSentAgainEverySecondUntilATrackAnswers) {
  world.keys.assign(5, KEY_ACCEL);
  player_connect(&p, "someone", 3);
  uint32_t clock = 0;
  std::vector<uint32_t> at = run_for(3500, &clock);
  at.insert(at.begin(), 0);  // the first, sent by player_connect
  ASSERT_EQ(at.size(), 4u);
  for (size_t i = 1; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], connect_resend_ms);
    EXPECT_LT(at[i] - at[i - 1], connect_resend_ms + 2 * tick_ms);
  }
  // Every copy is the same "connect".
  for (const bytes& b : world.sent) EXPECT_EQ(b, world.sent[0]);
  // The answer comes: no more "connect", the race runs.
  world.inbox.push_back(track_datagram(40));
  EXPECT_TRUE(run_for(3 * tick_ms, &clock).empty());
  EXPECT_EQ(p.stage, player_racing);
  EXPECT_EQ(connects_sent(), 4u);
}

TEST_F(ScriptedPlayer, TheFirstAnswerIsAwaitedLongerThanTheServerIsEverSilent) {
  player_connect(&p, "someone", 3);
  uint32_t clock = 0;
  // A connect sent just as a race ends waits 5 s in the server's socket;
  // the reply is the next race's "track" at 5 s, or a lost one and the
  // join reply 5.5 s later: the player is still there.
  run_for(server_pause_ms + server_countdown_ms + 100, &clock);
  EXPECT_EQ(p.stage, player_waiting);
  // A server that never answers is left.
  run_for(60000, &clock);
  EXPECT_EQ(p.stage, player_over);
  EXPECT_EQ(p.end, player_running);
  EXPECT_GE(clock, server_silence_limit_ms);
  EXPECT_LT(clock, server_silence_limit_ms + 2 * tick_ms);
  EXPECT_EQ(connects_sent(), 12u);
}

TEST_F(ScriptedPlayer, DatagramsOfARaceUnderWayKeepThePlayerAskingForATrack) {
  // The race-start "track" was lost: the server's "positions" come, and the
  // player asks again until a "track" (the server's reply, or the join
  // reply after it dropped the silent slot) lets it in.
  world.keys.assign(5, KEY_ACCEL);
  player_connect(&p, "someone", 3);
  uint32_t clock = 0;
  for (int i = 0; i < 3000; ++i) world.inbox.push_back(positions_datagram(100 + i, 90));
  run_for(20000, &clock);
  EXPECT_EQ(p.stage, player_waiting);
  EXPECT_EQ(connects_sent(), 20u);
  world.inbox.clear();
  world.inbox.push_back(track_datagram(3100));
  run_for(tick_ms, &clock);
  EXPECT_EQ(p.stage, player_racing);
  EXPECT_EQ(p.race.first_tick, 3100u);
}

struct drop_case {
  const char* label;
  bool in_race;  // dropped while racing, or while waiting for the next race
  bool said;     // told "disconnected"; otherwise the race hears nothing
};

class PlayerDropped : public ScriptedPlayer, public ::testing::WithParamInterface<drop_case> {};

TEST_P(PlayerDropped, ConnectsAgainAtOnceAndJoinsTheRaceUnderWay) {
  const drop_case& k = GetParam();
  world.keys.assign(2000, KEY_ACCEL);
  player_connect(&p, "someone", 3);
  world.inbox.push_back(track_datagram(40));
  uint32_t clock = 0;
  run_for(5 * tick_ms, &clock);
  ASSERT_EQ(p.stage, player_racing);
  if (!k.in_race) {
    world.inbox.push_back(named("finish"));
    run_for(finish_pause_ms + 3 * tick_ms, &clock);
    ASSERT_EQ(p.stage, player_waiting);
  }
  world.sent.clear();
  if (k.said) {
    world.inbox.push_back(named("disconnected"));
    run_for(tick_ms, &clock);
  } else {
    // Silence: the race ends after 500 unconfirmed keys.
    std::FILE* err = p.err;
    char text[64] = {};
    p.err = fmemopen(text, sizeof text, "w");
    while (p.stage == player_racing) run_for(tick_ms, &clock);
    std::fclose(p.err);
    p.err = err;
    EXPECT_STREQ(text, "timeout !\n");
  }
  ASSERT_EQ(p.stage, player_waiting);
  ASSERT_FALSE(world.sent.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(world.sent.back().data())), "connect");
  // The join reply: the race under way, driven at once.
  world.inbox.push_back(track_datagram(900));
  run_for(tick_ms, &clock);
  EXPECT_EQ(p.stage, player_racing);
  EXPECT_EQ(p.race.first_tick, 900u);
  EXPECT_EQ(p.countdown_left, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerDropped,
                         ::testing::Values(drop_case{"told_in_a_race", true, true},
                                           drop_case{"told_between_races", false, true},
                                           drop_case{"silent_race", true, false}),
                         [](const ::testing::TestParamInfo<drop_case>& i) {
                           return std::string(i.param.label);
                         });

}  // namespace
