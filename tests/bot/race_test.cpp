// The bot's own part of a race, on the simulated network: the driver's
// keys, the random moves that replace them, the checkpoint row a track
// needs, the exit status and the stop request. The player machine it runs
// is tested in tests/player.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bot/bot.h"
#include "protocol/protocol.h"
#include "tests/player/player_net.h"
#include "tests/support/support.h"

namespace {

using test_support::track_datagram;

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
    tracks.make(&first, "first", map_path);
    tracks.make(&other, "other", missing_path);
    tracks.make(&unlisted, "unlisted", map_path);
    // Ring: first -> other -> unlisted -> first.
    test_support::link_track_ring({&first, &other, &unlisted});

    bot = std::make_unique<bot_state>();
    bot_state_init(bot.get());
    p = &bot->player;
    world.attach(p);
    world.stopping = [this] { return bot_stopping(bot.get()); };
    p->tracklist = &first;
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
  // Race passes, each still racing after its pause.
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      world.step();
      ASSERT_EQ(p->stage, player_racing);
    }
  }
  // The bot's main loop from the connection on.
  void run() {
    world.run();
    player_close(p);
  }
  std::string log() const { return std::string(p->race.key_log, p->race.key_count); }

  static test_support::fixture_dir* dir;
  std::string map_path, missing_path;
  test_support::owned_tracks tracks;
  track first, other, unlisted;
  test_support::player_net world;
  std::unique_ptr<bot_state> bot;
  player_state* p = nullptr;
};

test_support::fixture_dir* BotInMemory::dir = nullptr;

TEST_F(BotInMemory, TheDriversFirstKeyHeadsForItsFirstCheckpoint) {
  begin_race(1234);
  passes(1);
  end_race();
  ASSERT_EQ(world.sent.size(), 1u);
  const keys_message k = world.last_keys();
  EXPECT_EQ(k.first_tick, 1234u);
  EXPECT_EQ(std::string(k.keys, k.key_count), "I");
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

// Only sends that keep failing for the race's time-out (more than 500
// passes) end the bot, with the send's error line and status 2; they win
// over the time-out that the same 501 unconfirmed keys would bring.
TEST_F(BotInMemory, SendsFailingForTheTimeOutEndWithStatusTwo) {
  begin_race(0);
  world.refuse_sends(true);
  testing::internal::CaptureStderr();
  passes(500);
  EXPECT_EQ(p->end, player_running);
  world.step();
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("SDLNet_UDP_Send: ", 0), 0u);
  EXPECT_EQ(p->stage, player_over);
  EXPECT_EQ(p->end, player_send_failed);
  EXPECT_EQ(p->race.fun, nullptr);
  EXPECT_EQ(world.pauses.size(), 500u);  // no pause after the failure
  EXPECT_EQ(rallox_exit(bot.get()), 2);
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
  EXPECT_TRUE(world.pauses.empty());
  EXPECT_EQ(p->race.fun, nullptr);  // the map was released
  EXPECT_EQ(p->end, player_keys_failed);
  EXPECT_EQ(rallox_exit(bot.get()), 1);
}

TEST_F(BotInMemory, StopRequestEndsLoopsPromptly) {
  world.deliver(track_datagram("first", 1, 0, 1));
  world.after_pause = [this] {
    if (world.pauses.size() == 2) bot_stop_requested = 1;
  };
  run();
  bot_stop_requested = 0;
  EXPECT_EQ(world.pauses, (std::vector<uint32_t>{1000, 1000}));
  EXPECT_EQ(p->race.fun, nullptr);  // the map was released
}

}  // namespace
