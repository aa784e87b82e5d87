// The player machine between and around races, with keys from a source of
// the test's own, as a program other than the bot drives it: the wait and
// its end, the "track" that starts a race (ring walk, countdown, network
// speed), copies of it, the pause after "finish", strangers, and the keys
// it is given as the keys it logs, steps and sends.
#include "player/player.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/player/fixture.h"

namespace {

using test_support::bytes;
using test_support::finish_datagram;
using test_support::ip_address;
using test_support::positions_datagram;
using test_support::text_datagram;
using test_support::track_datagram;

using PlayerWait = PlayerTest;

TEST_F(PlayerWait, TheSourcesKeysAreLoggedSteppedAndSent) {
  keys.script = {KEY_ACCEL, KEY_ACCEL | KEY_LEFT, KEY_BRAKE, 0};
  keys.then = -1;
  player_connect(&p, "someone", 3);
  ASSERT_EQ(world.sent.size(), 1u);
  connect_message m;
  ASSERT_TRUE(parse_connect(world.sent[0].data(), world.sent[0].size(), &m));
  EXPECT_EQ(std::string(m.name, m.name_length), "someone");
  EXPECT_EQ(m.color, 3);
  world.deliver(track_datagram("first", 0, 40, 1));
  // The wait pass that hears "track" runs the race's first pass too.
  EXPECT_EQ(world.step(), tick_ms);
  EXPECT_EQ(p.stage, player_racing);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(world.step(), tick_ms);
  ASSERT_EQ(world.sent.size(), 5u);
  const keys_message k = world.last_keys();
  EXPECT_EQ(k.first_tick, 40u);
  EXPECT_EQ(std::string(k.keys, k.key_count), "IKEA");

  // The source saw the car as the physics left it after the keys before.
  SDL_Surface* fun = IMG_Load(first.function_path);
  ASSERT_NE(fun, nullptr);
  car c = keys.cars_seen[0];
  for (size_t i = 0; i + 1 < keys.cars_seen.size(); ++i) {
    move_car(&c, keys.script[i], fun);
    EXPECT_EQ(std::memcmp(&c, &keys.cars_seen[i + 1], sizeof c), 0) << i;
  }
  SDL_FreeSurface(fun);

  // No keys to be had: the player stops at once, the map released.
  EXPECT_EQ(world.step(), 0u);
  EXPECT_EQ(p.stage, player_over);
  EXPECT_EQ(p.end, player_keys_failed);
  EXPECT_EQ(p.race.fun, nullptr);
  EXPECT_EQ(world.sent.size(), 5u);
}

TEST_F(PlayerWait, ATrackEndingARaceStartsTheNextWithoutBeingSentAgain) {
  player_connect(&p, "someone", 3);
  world.deliver(track_datagram("first", 0, 10, 1));
  world.step();
  world.step();
  world.deliver(track_datagram("first", 0, 500, 1));
  // The race ends on the new "track"; the rest of that wait pass pauses.
  EXPECT_EQ(world.step(), tick_ms);
  EXPECT_EQ(p.stage, player_waiting);
  EXPECT_TRUE(p.track_waiting);
  // Nothing new arrives: the next wait pass starts that race.
  const size_t sent = world.sent.size();
  EXPECT_EQ(world.step(), tick_ms);
  EXPECT_EQ(p.stage, player_racing);
  ASSERT_EQ(world.sent.size(), sent + 1);
  EXPECT_EQ(world.last_keys().first_tick, 500u);
  EXPECT_EQ(world.last_keys().key_count, 1u);
}

// A second copy of the "track" that started the race (same name and tick),
// whether it comes during the countdown or the race, is a duplicated
// datagram: it neither ends the race nor counts down again. After "finish"
// the same "track" is the next race (a one-track list raced with 0 laps
// ends its races without a tick): it starts it.
TEST_F(PlayerWait, DuplicateTrackOfTheRaceIsNotANewRace) {
  const bytes track = track_datagram("first", 1, 100, 1);
  world.deliver(track);
  world.after_pause = [&] {
    if (world.pauses.size() == 2) world.deliver(track);  // in the countdown
    if (world.pauses.size() == 8) world.deliver(track);  // in the race
    if (world.pauses.size() == 10) world.deliver(finish_datagram());
    if (world.pauses.size() == 12) world.deliver(track);  // after the finish: the next race
    if (world.pauses.size() == 20) world.deliver(finish_datagram());
  };
  world.run();
  EXPECT_EQ(out.text(), "server asked for track : first\nserver asked for track : first\n");
  const std::vector<uint32_t> race = {1000, 1000, 1000, 1000, 1000, 7, 7, 7, 7, 7, 5000, 7};
  EXPECT_EQ(world.pauses,
            joined(joined(race, {1000, 1000, 1000, 1000, 1000, 7, 7, 7, 5000}), silent_wait(5000)));
  // Each race's keys all start at its tick: the copies changed nothing.
  ASSERT_EQ(world.sent.size(), 8u);
  EXPECT_EQ(world.last_keys().first_tick, 100u);
  EXPECT_EQ(world.last_keys().key_count, 3u);
}

// The "track" that ended a race waits for the next wait pass; a "positions"
// (or any datagram but another "track") that comes first does not replace
// it, and the race it announces starts.
TEST_F(PlayerWait, APositionsDoesNotReplaceTheTrackThatWaits) {
  begin_race(0);
  passes(2);
  world.deliver(track_datagram("third", 0, 40, 1));
  world.deliver(positions_datagram(3, 3));
  EXPECT_EQ(world.step(), 7u);  // the race ends; the track waits
  EXPECT_TRUE(p.track_waiting);
  EXPECT_EQ(world.step(), 7u);  // the positions arrives; the race starts
  EXPECT_EQ(out.text(), "server asked for track : third\n");
  EXPECT_EQ(p.stage, player_racing);
  EXPECT_EQ(p.tracklist, &third);
  EXPECT_EQ(world.last_keys().first_tick, 40u);
}

TEST_F(PlayerWait, ASilentServerEndsTheWaitAfterTheLongestSilenceOfAServer) {
  world.run();
  EXPECT_EQ(world.pauses, silent_wait());
  EXPECT_GT(world.pauses.size() * tick_ms, 10500u);
  EXPECT_EQ(p.stage, player_over);
  EXPECT_EQ(p.end, player_running);
}

// Whatever a stranger sends (another port, or another host on the
// server's port) counts as nothing received: it starts no race, does not
// reset the wait, and leaves the datagram buffer as it was.
TEST_F(PlayerWait, StrangersDoNotResetTheWaitNorStartARace) {
  player_connect(&p, "someone", 3);
  const bytes connect(world.packet.data, world.packet.data + world.packet.len);
  const IPaddress other_host = ip_address(3600, 0x0a000001);
  world.after_pause = [&] {
    if (world.pauses.size() == 250) world.deliver(track_datagram("first", 0, 0, 1), other_host);
    if (world.pauses.size() == 1500)
      world.deliver(track_datagram("first", 0, 0, 1), world.stranger);
  };
  world.run();
  EXPECT_EQ(world.pauses, silent_wait());
  // Only its own "connect", again every second.
  EXPECT_EQ(connects_sent(), world.sent.size());
  EXPECT_EQ(world.sent.size(), server_silence_limit_ms / connect_resend_ms);
  EXPECT_EQ(world.sent.back(), connect);
  EXPECT_EQ(bytes(world.packet.data, world.packet.data + world.packet.len), connect);
  EXPECT_EQ(out.text(), "");
}

TEST_F(PlayerWait, RaceThenFinishPauseThenWaitAgain) {
  p.tracklist = &third;  // the walk starts here and steps to first
  world.deliver(track_datagram("first", 0, 300, 1));
  world.after_pause = [&] {
    if (world.sent.size() == 3 && world.waiting() == 0 && p.race.fun)
      world.deliver(finish_datagram());
  };
  world.run();
  EXPECT_EQ(out.text(), "server asked for track : first\n");
  EXPECT_EQ(p.tracklist, &first);
  ASSERT_EQ(world.sent.size(), 3u);
  EXPECT_EQ(world.last_keys().first_tick, 300u);
  // Three race passes (no countdown), the pause after "finish", then the
  // wait, its silence counted from the "finish".
  EXPECT_EQ(world.pauses, joined({7, 7, 7, 5000}, silent_wait(5000)));
}

TEST_F(PlayerWait, StartFlagCountsDownAndTrackRestartsAtOnce) {
  // A "track" ending a race starts the next race from the wait loop's next
  // look at packet, without waiting for a new datagram.
  world.deliver(track_datagram("first", 1, 0, 0));
  world.after_pause = [&] {
    if (world.pauses.size() == 7) world.deliver(track_datagram("first", 0, 40, 10));
    if (world.pauses.size() == 9) world.deliver(text_datagram("disconnected", 13));
  };
  world.run();
  EXPECT_EQ(out.text(), "server asked for track : first\nserver asked for track : first\n");
  EXPECT_EQ(world.pauses, joined({1000, 1000, 1000, 1000, 1000, 7, 7, 7, 7}, silent_wait()));
  // First race: network_speed 0 is taken as 1, so each pass sent. Second: 10.
  ASSERT_EQ(world.sent.size(), 3u);
  keys_message k{};
  ASSERT_TRUE(parse_keys(world.sent[2].data(), world.sent[2].size(), &k));
  EXPECT_EQ(k.first_tick, 40u);
  EXPECT_EQ(p.network_speed, 10);
}

TEST_F(PlayerWait, TrackMissingFromTheRingQuits) {
  world.deliver(track_datagram("nowhere", 0, 0, 1));
  world.run();
  EXPECT_EQ(out.text(), "server asked for track : nowhere\n");
  EXPECT_EQ(err.text(), "unknown track : nowhere\n");
  EXPECT_EQ(p.end, player_quit);
  EXPECT_TRUE(world.pauses.empty());
  EXPECT_EQ(p.tracklist, &first);
}

TEST_F(PlayerWait, MissingFunctionMapQuits) {
  world.deliver(track_datagram("other", 0, 0, 1));
  world.run();
  const std::string e = err.text();
  EXPECT_EQ(e.rfind("IMG_Load: ", 0), 0u) << e;
  EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1);
  EXPECT_EQ(p.end, player_quit);
  EXPECT_EQ(p.race.fun, nullptr);
  EXPECT_TRUE(world.sent.empty());
}

TEST_F(PlayerWait, ShortTrackIsIgnored) {
  bytes t = track_datagram("first", 0, 0, 1);
  t.resize(t.size() - 1);
  world.deliver(t);
  world.run();
  EXPECT_TRUE(world.sent.empty());
  EXPECT_EQ(world.pauses, silent_wait());
}

// With no server known (its host did not resolve) nothing is sent, and
// nothing received counts as the server's.
TEST_F(PlayerWait, AnUnknownServerIsNeitherSentToNorHeard) {
  p.server_known = false;
  player_connect(&p, "someone", 3);
  world.deliver(track_datagram("first", 0, 0, 1));
  world.run();
  EXPECT_TRUE(world.sent.empty());
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(world.pauses, silent_wait());
}

// ---------------------------------------------------------------------------
// A player that stays: "connect" again until a "track" answers, a wait
// longer than the server's longest silence, and a new "connect" once the
// server has dropped it or gone silent in a race.

TEST_F(PlayerWait, ConnectIsSentAgainEverySecondUntilATrackAnswers) {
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
  world.deliver(track_datagram("first", 0, 40, 1));
  EXPECT_TRUE(run_for(3 * tick_ms, &clock).empty());
  EXPECT_EQ(p.stage, player_racing);
  EXPECT_EQ(connects_sent(), 4u);
}

TEST_F(PlayerWait, TheFirstAnswerIsAwaitedLongerThanTheServerIsEverSilent) {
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
  EXPECT_EQ(connects_sent(), server_silence_limit_ms / connect_resend_ms);
}

TEST_F(PlayerWait, DatagramsOfARaceUnderWayKeepThePlayerAskingForATrack) {
  // The race-start "track" was lost: the server's "positions" come, and the
  // player asks again until a "track" (the server's reply, or the join
  // reply after it dropped the silent slot) lets it in.
  player_connect(&p, "someone", 3);
  uint32_t clock = 0;
  for (int i = 0; i < 3000; ++i) world.deliver(positions_datagram(100 + i, 90));
  run_for(20000, &clock);
  EXPECT_EQ(p.stage, player_waiting);
  EXPECT_EQ(connects_sent(), 20u);
  world.drop_waiting();
  world.deliver(track_datagram("first", 0, 3100, 1));
  run_for(tick_ms, &clock);
  EXPECT_EQ(p.stage, player_racing);
  EXPECT_EQ(p.race.first_tick, 3100u);
}

// Whatever the server sends starts the silence again: a player that hears
// its server every 6 s stays however long the wait, and leaves once the
// silence after the last one is over the limit.
TEST_F(PlayerWait, ADatagramFromTheServerStartsTheSilenceAgain) {
  player_connect(&p, "someone", 3);
  uint32_t clock = 0;
  uint32_t heard = 0;
  for (int i = 0; i < 5; ++i) {
    world.deliver(positions_datagram(100, 90));
    heard = clock;
    run_for(6000, &clock);
    ASSERT_EQ(p.stage, player_waiting) << i;
  }
  run_for(60000, &clock);
  EXPECT_EQ(p.stage, player_over);
  EXPECT_GE(clock, heard + server_silence_limit_ms);
  EXPECT_LT(clock, heard + server_silence_limit_ms + 2 * tick_ms);
}

// A race's "finish" is an answer too: the player keeps quiet through the
// pause after it, and asks again only after a second more of waiting.
TEST_F(PlayerWait, AfterAFinishTheNextConnectWaitsASecondOfTheWait) {
  player_connect(&p, "someone", 3);
  world.deliver(track_datagram("first", 0, 40, 1));
  uint32_t clock = 0;
  run_for(2000, &clock);
  world.deliver(finish_datagram());
  world.sent.clear();
  const uint32_t finished = clock;
  const std::vector<uint32_t> at = run_for(finish_pause_ms + 1500, &clock);
  EXPECT_EQ(p.stage, player_waiting);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_GE(at[0] - finished, finish_pause_ms + connect_resend_ms);
  EXPECT_LT(at[0] - finished, finish_pause_ms + connect_resend_ms + 3 * tick_ms);
}

struct drop_case {
  const char* label;
  bool in_race;  // dropped while racing, or while waiting for the next race
  bool said;     // told "disconnected"; otherwise the race hears nothing
};

class PlayerDropped : public PlayerTest, public ::testing::WithParamInterface<drop_case> {};

TEST_P(PlayerDropped, ConnectsAgainAtOnceAndJoinsTheRaceUnderWay) {
  const drop_case& k = GetParam();
  player_connect(&p, "someone", 3);
  world.deliver(track_datagram("first", 0, 40, 1));
  uint32_t clock = 0;
  run_for(5 * tick_ms, &clock);
  ASSERT_EQ(p.stage, player_racing);
  if (!k.in_race) {
    world.deliver(finish_datagram());
    run_for(finish_pause_ms + 3 * tick_ms, &clock);
    ASSERT_EQ(p.stage, player_waiting);
  }
  world.sent.clear();
  if (k.said) {
    world.deliver(text_datagram("disconnected", 13));
    run_for(tick_ms, &clock);
  } else {
    // Silence: the race ends after 500 unconfirmed keys.
    while (p.stage == player_racing) run_for(tick_ms, &clock);
    EXPECT_EQ(err.text(), "timeout !\n");
  }
  ASSERT_EQ(p.stage, player_waiting);
  ASSERT_FALSE(world.sent.empty());
  EXPECT_TRUE(is_connect(world.sent.back()));
  // The join reply: the race under way, driven at once.
  world.deliver(track_datagram("first", 0, 900, 1));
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
