#ifndef RALLOX_TESTS_PLAYER_FIXTURE_H
#define RALLOX_TESTS_PLAYER_FIXTURE_H

// A player on the simulated network with keys from a script of the test,
// on a ring of three tracks: "first" (open ground, its start at 500, 400
// heading 90), "other" (no function map) and "third" (open ground again).
// Its event and failure lines land in memory.

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "player/player.h"
#include "tests/player/player_net.h"
#include "tests/support/memory_stream.h"
#include "tests/support/support.h"

// Keys handed out one per race pass from `script`, then `then` for ever;
// none at all (the source fails) once `then` is negative.
struct scripted_keys {
  std::vector<int> script;
  size_t next = 0;
  int then = KEY_ACCEL;
  std::vector<car> cars_seen;  // the car each pass was asked about
  static bool next_keys(void* context, const track*, const car* c, SDL_Surface*, int* keys) {
    scripted_keys* k = static_cast<scripted_keys*>(context);
    int key = k->then;
    if (k->next < k->script.size()) key = k->script[k->next++];
    if (key < 0) return false;
    k->cars_seen.push_back(*c);
    *keys = key;
    return true;
  }
};

// The wait passes of 7 ms that a player makes after `heard_ms` of silence
// before it leaves: until the silence reaches the limit.
inline std::vector<uint32_t> silent_wait(uint32_t heard_ms = 0) {
  const uint32_t left = server_silence_limit_ms - heard_ms;
  return std::vector<uint32_t>((left + tick_ms - 1) / tick_ms, tick_ms);
}
inline std::vector<uint32_t> joined(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SDL_Surface* ground = test_support::make_surface(1024, 768);
    test_support::fill_rect(ground, 0, 0, 1024, 768, 0, 255, 0);
    dir = new test_support::fixture_dir(std::vector<test_support::fixture_track>{
        {"first", ground, 500, 400, 90}, {"third", ground, 500, 400, 90}});
    SDL_FreeSurface(ground);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  void SetUp() override {
    tracks.make(&first, "first", dir->file("tracks/first_function.png"));
    tracks.make(&other, "other", dir->file("tracks/other_function.png"));
    tracks.make(&third, "third", dir->file("tracks/third_function.png"));
    test_support::link_track_ring({&first, &other, &third});
    player_init(&p);
    world.attach(&p);
    p.keys = key_source{scripted_keys::next_keys, &keys, nullptr};
    p.out = out.stream;
    p.err = err.stream;
    p.tracklist = &first;
  }
  void TearDown() override { player_close(&p); }

  // A race under way from the given tick, past its countdown.
  void begin_race(uint32_t tick) {
    ASSERT_TRUE(player_race_begin(&p, tick));
    p.stage = player_racing;
    p.countdown_left = 0;
    p.timed_out = false;
  }
  void end_race() {
    player_race_end(&p);
    p.stage = player_waiting;
  }
  // Race passes, each still racing after its pause.
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      world.step();
      ASSERT_EQ(p.stage, player_racing);
    }
  }
  std::string log() const { return std::string(p.race.key_log, p.race.key_count); }
  // Steps until `ms` of pauses have passed or the player is over; the
  // milliseconds of the "connect"s sent meanwhile, counted on `clock`.
  std::vector<uint32_t> run_for(uint32_t ms, uint32_t* clock) {
    std::vector<uint32_t> connects;
    const uint32_t until = *clock + ms;
    while (*clock < until && p.stage != player_over) {
      const size_t before = world.sent.size();
      const uint32_t pause = world.step();
      for (size_t i = before; i < world.sent.size(); ++i)
        if (is_connect(world.sent[i])) connects.push_back(*clock);
      *clock += pause;
    }
    return connects;
  }
  static bool is_connect(const test_support::bytes& b) {
    return recognise_message(b.data(), b.size()) == message_connect;
  }
  size_t connects_sent() const {
    size_t n = 0;
    for (const test_support::bytes& b : world.sent) n += is_connect(b);
    return n;
  }

  static inline test_support::fixture_dir* dir = nullptr;
  test_support::owned_tracks tracks;
  track first, other, third;
  test_support::player_net world;
  scripted_keys keys;
  test_support::memory_stream out, err;
  player_state p;
};

#endif
