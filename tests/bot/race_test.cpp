// The bot runs in memory: datagrams are fed through the seam, sends are
// recorded, and the steps of its player run as the program's main runs them,
// with each pause they ask for recorded instead of slept.
#include <SDL.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bot/bot.h"
#include "protocol/protocol.h"
#include "tests/support/support.h"

namespace {

using bytes = std::vector<uint8_t>;

IPaddress address(uint32_t host, uint16_t port) {
  IPaddress a;
  a.host = htonl(host);
  a.port = htons(port);
  return a;
}

const IPaddress server_address = address(0x7f000001, 3600);
const IPaddress stranger_address = address(0x7f000001, 3601);

struct fake_world {
  struct datagram {
    bytes data;
    IPaddress from;
  };
  bot_state* bot = nullptr;
  std::deque<datagram> inbox;
  std::vector<bytes> sent;
  std::vector<uint32_t> sleeps;
  bool send_fails = false;
  // Runs after each recorded sleep, to deliver what the next pass receives.
  std::function<void(fake_world&)> on_sleep;

  void deliver(const bytes& d, const IPaddress& from = server_address) {
    inbox.push_back({d, from});
  }
};

int fake_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                 IPaddress* sender) {
  fake_world* w = static_cast<fake_world*>(context);
  if (w->inbox.empty()) return 0;
  const fake_world::datagram d = w->inbox.front();
  w->inbox.pop_front();
  *length = d.data.size() < capacity ? d.data.size() : capacity;
  std::memcpy(buffer, d.data.data(), *length);
  *sender = d.from;
  return 1;
}

bool fake_send(void* context, const uint8_t* data, size_t length, const IPaddress& to) {
  fake_world* w = static_cast<fake_world*>(context);
  EXPECT_EQ(to.host, server_address.host);
  EXPECT_EQ(to.port, server_address.port);
  if (w->send_fails) return false;
  w->sent.emplace_back(data, data + length);
  return true;
}

void fake_sleep(void* context, uint32_t ms) {
  fake_world* w = static_cast<fake_world*>(context);
  w->sleeps.push_back(ms);
  if (w->on_sleep) w->on_sleep(*w);
}

// --- datagrams the server would send ---------------------------------------

bytes track_datagram(const char* name, uint8_t start, uint32_t tick, uint32_t network_speed) {
  bytes b(packet_capacity);
  b.resize(build_track(b.data(), b.size(), start, name, tick, network_speed));
  return b;
}

bytes positions_datagram(uint32_t server_tick, uint32_t confirmed) {
  bytes b(packet_capacity);
  writer w = begin_positions(b.data(), b.size(), server_tick);
  b.resize(end_positions(&w, confirmed));
  return b;
}

bytes collision_datagram(uint32_t tick, uint32_t x, uint32_t y, uint32_t speed, uint32_t angle) {
  bytes b(packet_capacity);
  b.resize(build_collision_values(b.data(), b.size(), tick, x, y, speed, angle));
  return b;
}

bytes finish_datagram() {
  bytes b(packet_capacity);
  writer w = begin_finish(b.data(), b.size());
  append_finish_entry(&w, "someone", 64, 3);
  b.resize(end_finish(&w, 1));
  return b;
}

bytes text_datagram(const char* text, size_t size) {
  return bytes(reinterpret_cast<const uint8_t*>(text),
               reinterpret_cast<const uint8_t*>(text) + size);
}

// A random source that hands out a fixed sequence and counts its draws.
struct scripted_draws {
  std::vector<int32_t> values;
  size_t used = 0;
  scripted_draws() {
    uint32_t x = 12345;
    for (int i = 0; i < 1000; ++i) {
      x = x * 1103515245u + 12345u;
      values.push_back(static_cast<int32_t>(x >> 1));
    }
  }
  static int32_t next(void* context) {
    scripted_draws* d = static_cast<scripted_draws*>(context);
    return d->values[d->used++ % d->values.size()];
  }
};

// The wait passes of 7 ms that a player makes after `heard_ms` of silence
// before it leaves: until the silence reaches the limit.
std::vector<uint32_t> silent_wait(uint32_t heard_ms = 0) {
  const uint32_t left = server_silence_limit_ms - heard_ms;
  return std::vector<uint32_t>((left + tick_ms - 1) / tick_ms, tick_ms);
}
std::vector<uint32_t> joined(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- the bot under test -------------------------------------------------------

// A track "first" of open ground, its start straight below the driver's
// first checkpoint (500, 240), heading at it, so the first key is "I".
class BotInMemory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SDL_Surface* ground = test_support::make_surface(1024, 768);
    test_support::fill_rect(ground, 0, 0, 1024, 768, 0, 255, 0);
    dir = new test_support::fixture_dir();
    ASSERT_TRUE(test_support::write_png(ground, dir->file("first_function.png")));
    SDL_FreeSurface(ground);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  void SetUp() override {
    bot_stop_requested = 0;
    map_path = dir->file("first_function.png");
    missing_path = dir->file("missing_function.png");
    make_track(&first, "first", map_path);
    make_track(&other, "other", missing_path);
    make_track(&unlisted, "unlisted", map_path);
    // Ring: first -> other -> unlisted -> first.
    test_support::link_track_ring({&first, &other, &unlisted});

    bot = std::make_unique<bot_state>();
    bot_state_init(bot.get());
    world.bot = bot.get();
    p = &bot->player;
    p->io = datagram_io{fake_receive, fake_send, nullptr, &world};
    packet.data = packet_data;
    packet.maxlen = static_cast<int>(sizeof packet_data);
    packet.address = server_address;
    p->packet = &packet;
    p->server_known = true;
    p->tracklist = &first;
  }

  void make_track(track* t, const char* name, const std::string& path) {
    *t = track{};
    names.push_back(std::make_unique<std::string>(name));
    paths.push_back(std::make_unique<std::string>(path));
    t->name = &(*names.back())[0];
    t->function_path = &(*paths.back())[0];
    t->start_x = 500;
    t->start_y = 400;
    t->start_angle = 90;
  }

  // A race under way from the given tick, past its countdown.
  void begin_race(uint32_t tick) {
    ASSERT_TRUE(player_race_begin(p, tick));
    p->stage = player_racing;
    p->countdown_left = 0;
    p->timed_out = false;
  }
  void end_race() {
    player_race_end(p);
    p->stage = player_waiting;
  }
  // One step and its pause, as main runs them: no pause once the bot stops.
  void step() {
    const uint32_t pause = player_step(p);
    if (!bot_stopping(bot.get())) fake_sleep(&world, pause);
  }
  // Race passes, each still racing after its pause.
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      step();
      ASSERT_EQ(p->stage, player_racing);
    }
  }
  // The bot's main loop from the connection on.
  void run() {
    while (!bot_stopping(bot.get())) step();
    player_close(p);
  }
  std::string log() const { return std::string(p->race.key_log, p->race.key_count); }
  keys_message last_keys() {
    keys_message k{};
    EXPECT_FALSE(world.sent.empty());
    if (!world.sent.empty()) {
      EXPECT_TRUE(parse_keys(world.sent.back().data(), world.sent.back().size(), &k));
    }
    return k;
  }
  std::string packet_name() const {
    return std::string(
        reinterpret_cast<const char*>(packet.data),
        strnlen(reinterpret_cast<const char*>(packet.data), static_cast<size_t>(packet.len)));
  }

  static test_support::fixture_dir* dir;
  std::string map_path, missing_path;
  std::vector<std::unique_ptr<std::string>> names, paths;
  track first, other, unlisted;
  uint8_t packet_data[packet_capacity] = {};
  UDPpacket packet{};
  fake_world world;
  std::unique_ptr<bot_state> bot;
  player_state* p = nullptr;
};

test_support::fixture_dir* BotInMemory::dir = nullptr;

TEST_F(BotInMemory, FirstPassSendsOneKeyFromTheRaceTick) {
  begin_race(1234);
  EXPECT_EQ(p->race.c.x, 500.0f);
  EXPECT_EQ(p->race.c.old_y, 400.0f);
  EXPECT_EQ(p->race.c.angle, start_angle_radians(90));
  EXPECT_EQ(p->race.c.w, 30);
  EXPECT_EQ(p->race.c.h, 30);
  passes(1);
  end_race();
  ASSERT_EQ(world.sent.size(), 1u);
  EXPECT_EQ(world.sent[0].size(), keys_size(1));
  const keys_message k = last_keys();
  EXPECT_EQ(k.first_tick, 1234u);
  EXPECT_EQ(std::string(k.keys, k.key_count), "I");
  EXPECT_EQ(k.x, 500);
  EXPECT_EQ(k.y, truncate_coordinate(p->race.c.y));
  EXPECT_EQ(world.sleeps, std::vector<uint32_t>{7});
}

TEST_F(BotInMemory, PositionIsTruncatedNotRounded) {
  begin_race(0);
  // Heading straight up, x barely moves: 12.9 stays about 12.9.
  p->race.c.x = 12.9f;
  p->race.c.angle = 1.5707963267948966f;
  passes(1);
  end_race();
  ASSERT_GT(p->race.c.x, 12.5f);
  ASSERT_LT(p->race.c.x, 13.0f);
  EXPECT_EQ(last_keys().x, 12);
}

TEST_F(BotInMemory, ConfirmationsTrimTheLog) {
  begin_race(100);
  passes(5);
  const std::string before = log();
  ASSERT_EQ(before.size(), 5u);
  // In the sixth pass the server confirms 3 ticks: 6 logged, 3 left.
  world.deliver(positions_datagram(103, 103));
  passes(1);
  EXPECT_EQ(p->race.first_tick, 103u);
  EXPECT_EQ(log().substr(0, 2), before.substr(3));
  EXPECT_EQ(log().size(), 3u);
  keys_message k = last_keys();
  EXPECT_EQ(k.first_tick, 103u);
  EXPECT_EQ(std::string(k.keys, k.key_count), log());

  // Nothing new confirmed: no change at all.
  world.deliver(positions_datagram(200, 103));
  world.deliver(positions_datagram(200, 90));
  passes(1);
  EXPECT_EQ(p->race.first_tick, 103u);
  EXPECT_EQ(log().size(), 4u);
  EXPECT_EQ(world.sleeps.back(), 7u);

  // More confirmed than logged: the log empties, nothing is sent.
  const size_t sent = world.sent.size();
  world.deliver(positions_datagram(400, 400));
  passes(1);
  EXPECT_EQ(p->race.first_tick, 400u);
  EXPECT_EQ(p->race.key_count, 0u);
  EXPECT_EQ(world.sent.size(), sent);
  passes(1);
  EXPECT_EQ(last_keys().first_tick, 400u);
  EXPECT_EQ(last_keys().key_count, 1u);
  end_race();
}

TEST_F(BotInMemory, RandomMovesReplaceTheDriversKeys) {
  // Driver alone: the same keys as a driver run beside it.
  begin_race(0);
  passes(30);
  const std::string driven = log();
  end_race();

  for (int32_t aleas : {1, -1}) {
    SCOPED_TRACE(aleas);
    // Every pass draws from the bot's source: one for the frequency test,
    // then one bit each for accelerate, left, right and brake, in this order.
    scripted_draws draws;
    std::string expected;
    for (int i = 0; i < 30; ++i) {
      const size_t at = static_cast<size_t>(i) * 5;
      const int a = draws.values[at + 1] % 2, l = draws.values[at + 2] % 2,
                r = draws.values[at + 3] % 2, b = draws.values[at + 4] % 2;
      expected += key_character(compose_keys(a, b, l, r));
    }
    bot->aleas = aleas;
    bot->driver = driver_state{};
    bot->random = random_source{scripted_draws::next, &draws};
    begin_race(0);
    // 10 px from the first checkpoint: the driver, still asked, moves on.
    p->race.c.y = 250;
    passes(30);
    EXPECT_EQ(log(), expected);
    EXPECT_NE(log(), driven);
    EXPECT_GE(bot->driver.next_checkpoint, 1);
    EXPECT_EQ(draws.used, 150u);
    end_race();
  }
}

TEST_F(BotInMemory, PacingFollowsConfirmations) {
  struct pacing_case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> positions;  // server tick, confirmed
    uint32_t pause;
  };
  const std::vector<pacing_case> cases = {
      {"none", {}, 7},
      {"in step", {{1005, 1002}}, 7},
      {"5 ahead is still in step", {{1000, 1005}}, 7},
      {"ahead", {{1000, 1006}}, 14},
      {"ahead twice", {{1000, 1006}, {1000, 1008}}, 21},
      {"ahead, then old news", {{1000, 1006}, {1000, 1006}}, 14},
      {"5 behind is still in step", {{1007, 1002}}, 7},
      {"behind", {{1008, 1002}}, 0},
      {"behind twice stays 0", {{1008, 1002}, {1009, 1003}}, 0},
      {"behind, then ahead", {{1008, 1002}, {1000, 1006}}, 7},
      {"old news only", {{2000, 1000}}, 7},
  };
  for (const pacing_case& c : cases) {
    SCOPED_TRACE(c.what);
    world.sleeps.clear();
    begin_race(1000);
    passes(9);
    for (const auto& p : c.positions) world.deliver(positions_datagram(p.first, p.second));
    passes(1);
    EXPECT_EQ(world.sleeps.back(), c.pause);
    // The pace is set for one pass only.
    passes(1);
    EXPECT_EQ(world.sleeps.back(), 7u);
    end_race();
  }
}

TEST_F(BotInMemory, CollisionResetsCarAndLog) {
  begin_race(50);
  passes(4);
  p->race.c.laps = 2;
  p->race.c.sector = 9;
  const size_t sent = world.sent.size();
  // x 300.5, y 200.25, speed -1.5, angle 3 as offset fixed-point.
  world.deliver(collision_datagram(77, offset_fixed_point(300.5f), offset_fixed_point(200.25f),
                                   offset_fixed_point(-1.5f), offset_fixed_point(3.0f)));
  passes(1);
  EXPECT_EQ(p->race.key_count, 0u);
  EXPECT_EQ(p->race.first_tick, 77u);
  EXPECT_EQ(p->race.c.x, 300.5f);
  EXPECT_EQ(p->race.c.y, 200.25f);
  EXPECT_EQ(p->race.c.speed, -1.5f);
  EXPECT_EQ(p->race.c.angle, 3.0f);
  EXPECT_EQ(p->race.c.laps, 2);
  EXPECT_EQ(p->race.c.sector, 9);
  EXPECT_EQ(world.sent.size(), sent);  // nothing to send
  EXPECT_EQ(world.sleeps.back(), 7u);

  passes(1);
  const keys_message k = last_keys();
  EXPECT_EQ(k.first_tick, 77u);
  EXPECT_EQ(k.key_count, 1u);
  end_race();
}

TEST_F(BotInMemory, CollisionOffTheMapIsSafe) {
  begin_race(0);
  world.deliver(collision_datagram(5, offset_fixed_point(5000.0f), offset_fixed_point(-90.0f),
                                   offset_fixed_point(2.0f), offset_fixed_point(1.0f)));
  passes(3);
  EXPECT_EQ(p->race.first_tick, 5u);
  end_race();
}

TEST_F(BotInMemory, SendCadenceFollowsNetworkSpeed) {
  for (int32_t speed : {1, 10}) {
    SCOPED_TRACE(speed);
    world.sent.clear();
    p->network_speed = speed;
    begin_race(0);
    std::vector<size_t> sent_counts;
    for (int i = 0; i < 25; ++i) {
      const size_t before = world.sent.size();
      passes(1);
      if (world.sent.size() > before) sent_counts.push_back(last_keys().key_count);
    }
    end_race();
    if (speed == 1) {
      ASSERT_EQ(sent_counts.size(), 25u);
      EXPECT_EQ(sent_counts.back(), 25u);
    } else {
      EXPECT_EQ(sent_counts, (std::vector<size_t>{1, 11, 21}));
    }
  }
}

TEST_F(BotInMemory, UnconfirmedFor501TicksTimesOut) {
  begin_race(0);
  testing::internal::CaptureStderr();
  passes(501);
  // The 501st key went out and the pass still slept; the next step ends
  // the race and goes on with the wait.
  EXPECT_EQ(world.sleeps.size(), 501u);
  EXPECT_EQ(last_keys().key_count, 501u);
  step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "timeout !\n");
  EXPECT_EQ(p->stage, player_waiting);
  EXPECT_EQ(p->race.fun, nullptr);
  EXPECT_EQ(world.sleeps.size(), 502u);
  EXPECT_EQ(world.sleeps.back(), 7u);
  EXPECT_EQ(packet_name(), "keys");
  EXPECT_EQ(world.sent.size(), 501u);
}

TEST_F(BotInMemory, AnyOtherMessageEndsTheRace) {
  // The pass that meets the message sends nothing and has no pause of its
  // own: the step goes on with the pause after "finish", or with the rest of
  // the wait pass that started the race.
  struct end_case {
    const char* what;
    bytes datagram;
    player_stage then;
    uint32_t pause;
    message_kind kind;
  };
  const std::vector<end_case> cases = {
      {"finish", finish_datagram(), player_finish_pause, 5000, message_finish},
      {"disconnected", text_datagram("disconnected", 13), player_waiting, 7, message_disconnected},
      {"track", track_datagram("first", 1, 9, 1), player_waiting, 7, message_track},
      {"unknown name", text_datagram("hello", 6), player_waiting, 7, message_unknown},
      {"no name at all", text_datagram("positions", 9), player_waiting, 7, message_unknown},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.what);
    world.sent.clear();
    world.sleeps.clear();
    begin_race(0);
    passes(2);
    world.deliver(c.datagram);
    world.deliver(positions_datagram(1, 1));
    message_kind kind = message_connect;
    EXPECT_EQ(player_race_pass(p, &kind), race_ended_by_message);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(bytes(packet.data, packet.data + packet.len), c.datagram);
    EXPECT_EQ(world.sent.size(), 2u);   // that pass sent nothing
    EXPECT_EQ(world.inbox.size(), 1u);  // the rest waits in the socket
    end_race();

    begin_race(0);
    passes(2);
    world.inbox.clear();
    world.deliver(c.datagram);
    EXPECT_EQ(player_step(p), c.pause);
    EXPECT_EQ(p->stage, c.then);
    EXPECT_EQ(p->race.fun, nullptr);  // the map was released
    EXPECT_EQ(p->track_waiting, c.kind == message_track);
    EXPECT_EQ(bytes(packet.data, packet.data + packet.len), c.datagram);
    world.inbox.clear();
    p->track_waiting = false;
    p->stage = player_waiting;
  }
}

TEST_F(BotInMemory, ShortOrForeignDatagramsAreDropped) {
  begin_race(10);
  passes(3);
  bytes short_positions = positions_datagram(12, 12);
  short_positions.resize(17);
  bytes short_collision = collision_datagram(50, 0, 0, 0, 0);
  short_collision.resize(29);
  world.deliver(short_positions);
  world.deliver(short_collision);
  world.deliver(finish_datagram(), stranger_address);
  world.deliver(collision_datagram(60, 0, 0, 0, 0), stranger_address);
  passes(1);
  EXPECT_EQ(p->race.first_tick, 10u);
  EXPECT_EQ(p->race.key_count, 4u);
  EXPECT_TRUE(world.inbox.empty());
  EXPECT_EQ(packet_name(), "keys");
  end_race();
}

// A send that fails is a lost datagram: the log is sent again by the next
// pass that sends, as after a loss on the way.
TEST_F(BotInMemory, FailedSendIsALostDatagram) {
  begin_race(0);
  world.send_fails = true;
  testing::internal::CaptureStderr();
  passes(3);
  world.send_fails = false;
  passes(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(p->end, player_running);
  ASSERT_EQ(world.sent.size(), 1u);
  EXPECT_EQ(last_keys().first_tick, 0u);
  EXPECT_EQ(last_keys().key_count, 4u);
  end_race();
}

// Only sends that keep failing for the race's time-out (more than 500
// passes) end the bot, with the send's error line and status 2; they win
// over the time-out that the same 501 unconfirmed keys would bring.
TEST_F(BotInMemory, SendsFailingForTheTimeOutEndWithStatusTwo) {
  begin_race(0);
  world.send_fails = true;
  testing::internal::CaptureStderr();
  passes(500);
  EXPECT_EQ(p->end, player_running);
  step();
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("SDLNet_UDP_Send: ", 0), 0u);
  EXPECT_EQ(p->stage, player_over);
  EXPECT_EQ(p->end, player_send_failed);
  EXPECT_EQ(p->race.fun, nullptr);
  EXPECT_EQ(world.sleeps.size(), 500u);  // no pause after the failure
  EXPECT_EQ(rallox_exit(bot.get()), 2);
}

// A second copy of the "track" that started the race (same name and tick),
// whether it comes during the countdown or the race, is a duplicated
// datagram: it neither ends the race nor counts down again. After "finish"
// the same "track" is the next race (a one-track list raced with 0 laps
// ends its races without a tick): it starts it.
TEST_F(BotInMemory, DuplicateTrackOfTheRaceIsNotANewRace) {
  const bytes track = track_datagram("first", 1, 100, 1);
  world.deliver(track);
  world.on_sleep = [&](fake_world& w) {
    if (w.sleeps.size() == 2) w.deliver(track);  // in the countdown
    if (w.sleeps.size() == 8) w.deliver(track);  // in the race
    if (w.sleeps.size() == 10) w.deliver(finish_datagram());
    if (w.sleeps.size() == 12) w.deliver(track);  // after the finish: the next race
    if (w.sleeps.size() == 20) w.deliver(finish_datagram());
  };
  testing::internal::CaptureStdout();
  run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "server asked for track : first\nserver asked for track : first\n");
  const std::vector<uint32_t> race = {1000, 1000, 1000, 1000, 1000, 7, 7, 7, 7, 7, 5000, 7};
  EXPECT_EQ(world.sleeps,
            joined(joined(race, {1000, 1000, 1000, 1000, 1000, 7, 7, 7, 5000}), silent_wait(5000)));
  // Each race's keys all start at its tick: the copies changed nothing.
  ASSERT_EQ(world.sent.size(), 8u);
  EXPECT_EQ(last_keys().first_tick, 100u);
  EXPECT_EQ(last_keys().key_count, 3u);
}

// The "track" that ended a race waits for the next wait pass; a "positions"
// (or any datagram but another "track") that comes first does not replace
// it, and the race it announces starts.
TEST_F(BotInMemory, APositionsDoesNotReplaceTheTrackThatWaits) {
  begin_race(0);
  passes(2);
  world.deliver(track_datagram("first", 0, 40, 1));
  world.deliver(positions_datagram(3, 3));
  testing::internal::CaptureStdout();
  EXPECT_EQ(player_step(p), 7u);  // the race ends; the track waits
  EXPECT_TRUE(p->track_waiting);
  EXPECT_EQ(player_step(p), 7u);  // the positions arrives; the race starts
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "server asked for track : first\n");
  EXPECT_EQ(p->stage, player_racing);
  EXPECT_EQ(last_keys().first_tick, 40u);
  end_race();
}

// --- the wait loop ------------------------------------------------------------

TEST_F(BotInMemory, SilentServerEndsAfterTheLongestSilenceOfAServer) {
  run();
  EXPECT_EQ(world.sleeps, silent_wait());
  EXPECT_GT(world.sleeps.size() * tick_ms, 10500u);
  EXPECT_EQ(p->end, player_running);
}

TEST_F(BotInMemory, StrangersDoNotResetTheWait) {
  world.on_sleep = [](fake_world& w) {
    if (w.sleeps.size() == 499) w.deliver(track_datagram("first", 0, 0, 1), stranger_address);
  };
  run();
  // The stranger's datagram counts as nothing received.
  EXPECT_EQ(world.sleeps, silent_wait());
  EXPECT_TRUE(world.sent.empty());
}

TEST_F(BotInMemory, RaceThenFinishPauseThenWaitAgain) {
  p->tracklist = &unlisted;  // the walk starts here and steps to first
  world.deliver(track_datagram("first", 0, 300, 1));
  world.on_sleep = [](fake_world& w) {
    if (w.sent.size() == 3 && w.inbox.empty() && w.bot->player.race.fun)
      w.deliver(finish_datagram());
  };
  testing::internal::CaptureStdout();
  run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "server asked for track : first\n");
  EXPECT_EQ(p->tracklist, &first);
  ASSERT_EQ(world.sent.size(), 3u);
  EXPECT_EQ(last_keys().first_tick, 300u);
  // Three race passes (no countdown), the pause after "finish", then the
  // wait, its silence counted from the "finish".
  EXPECT_EQ(world.sleeps, joined({7, 7, 7, 5000}, silent_wait(5000)));
}

TEST_F(BotInMemory, StartFlagCountsDownAndTrackRestartsAtOnce) {
  // A "track" ending a race starts the next race from the wait loop's next
  // look at packet, without waiting for a new datagram.
  world.deliver(track_datagram("first", 1, 0, 0));
  world.on_sleep = [](fake_world& w) {
    if (w.sleeps.size() == 7) w.deliver(track_datagram("first", 0, 40, 10));
    if (w.sleeps.size() == 9) w.deliver(text_datagram("disconnected", 13));
  };
  testing::internal::CaptureStdout();
  run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "server asked for track : first\nserver asked for track : first\n");
  EXPECT_EQ(world.sleeps, joined({1000, 1000, 1000, 1000, 1000, 7, 7, 7, 7}, silent_wait()));
  // First race: network_speed 0 is taken as 1, so each pass sent. Second: 10.
  ASSERT_EQ(world.sent.size(), 3u);
  keys_message k{};
  ASSERT_TRUE(parse_keys(world.sent[2].data(), world.sent[2].size(), &k));
  EXPECT_EQ(k.first_tick, 40u);
  EXPECT_EQ(p->network_speed, 10);
}

TEST_F(BotInMemory, TrackMissingFromCatalogueQuits) {
  world.deliver(track_datagram("nowhere", 0, 0, 1));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "server asked for track : nowhere\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown track : nowhere\n");
  EXPECT_EQ(p->end, player_quit);
  EXPECT_TRUE(world.sleeps.empty());
  EXPECT_EQ(p->tracklist, &first);
}

TEST_F(BotInMemory, MissingFunctionMapQuits) {
  world.deliver(track_datagram("other", 0, 0, 1));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run();
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("IMG_Load: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(p->end, player_quit);
  EXPECT_TRUE(world.sent.empty());
}

TEST_F(BotInMemory, TrackWithNoRowAndNothingToSeedEndsWithStatusOne) {
  world.deliver(track_datagram("unlisted", 0, 0, 1));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "server asked for track : unlisted\n");
  // The test's map has no sector to seed a row from.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "no checkpoint row for track unlisted, and none can be seeded from its function "
            "map\nUnknown track: unlisted\n");
  EXPECT_TRUE(world.sent.empty());
  EXPECT_TRUE(world.sleeps.empty());
  EXPECT_EQ(p->race.fun, nullptr);  // the map was released
  EXPECT_EQ(p->end, player_keys_failed);
  EXPECT_EQ(rallox_exit(bot.get()), 1);
}

TEST_F(BotInMemory, ShortTrackIsIgnored) {
  bytes t = track_datagram("first", 0, 0, 1);
  t.resize(t.size() - 1);
  world.deliver(t);
  run();
  EXPECT_TRUE(world.sent.empty());
  EXPECT_EQ(world.sleeps, silent_wait());
}

TEST_F(BotInMemory, StopRequestEndsLoopsPromptly) {
  world.deliver(track_datagram("first", 1, 0, 1));
  world.on_sleep = [](fake_world& w) {
    if (w.sleeps.size() == 2) bot_stop_requested = 1;
  };
  run();
  bot_stop_requested = 0;
  EXPECT_EQ(world.sleeps, (std::vector<uint32_t>{1000, 1000}));
  EXPECT_EQ(p->race.fun, nullptr);  // the map was released
}

}  // namespace
