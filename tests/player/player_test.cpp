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
  bytes track_datagram(uint32_t tick) {
    bytes b(packet_capacity);
    b.resize(build_track(b.data(), b.size(), 0, "strip", tick, 1));
    return b;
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

}  // namespace
