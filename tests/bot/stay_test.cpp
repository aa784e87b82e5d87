// Players that stay in the race, on the simulated network (tests/bot/field.h):
// a server that ticks slower than it means to, a link that may lose any
// datagram (the connect, the join reply, the race-start "track", "finish"),
// and players that join at any moment of the race cycle.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "tests/bot/field.h"

namespace {

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string label_of(const char* what) {
  std::string name;
  for (const char* c = what; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

// ---------------------------------------------------------------------------
// A slow server: its ticks come 7, 9 or 11 ms apart while the bots pace
// themselves at 7 ms. The pace limit counts the player's own time, so an
// honest player is never corrected for the server being slow.

class SlowServer : public ::testing::TestWithParam<field_faults> {};

TEST_P(SlowServer, HonestBotsAreNeverCorrected) {
  const field_faults& faults = GetParam();
  field f(faults, map_dir(), 4);
  ASSERT_EQ(f.problem(), "");
  int unsyncs = 0, ranked = 0;
  const int races = 3;
  for (int r = 0; r < races; ++r) {
    ASSERT_TRUE(f.race()) << f.server_errors();
    const std::string log = f.server_log();
    unsyncs += count_of(log, " unsync at ");
    ranked += count_of(log, "top ");
    EXPECT_EQ(count_of(log, " timeout at "), 0) << log;
  }
  std::printf("%s: %d corrections, %d of %d ranked\n", faults.what, unsyncs, ranked, 4 * races);
  EXPECT_EQ(unsyncs, 0);
  EXPECT_EQ(ranked, 4 * races);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.player(i).end, player_running) << f.bot_err(i);
}

// clang-format off
const field_faults slow_table[] = {
    {"ticks every 7 ms",                   0,    0, 0, 0, 31, false, false, false, 7},
    {"ticks every 9 ms",                   0,    0, 0, 0, 32, false, false, false, 9},
    {"ticks every 11 ms",                  0,    0, 0, 0, 33, false, false, false, 11},
    {"ticks every 7 ms, 10 percent loss",  0.10, 0, 0, 0, 34, false, false, false, 7},
    {"ticks every 9 ms, 10 percent loss",  0.10, 0, 0, 0, 35, false, false, false, 9},
    {"ticks every 11 ms, 10 percent loss", 0.10, 0, 0, 0, 36, false, false, false, 11},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Periods, SlowServer, ::testing::ValuesIn(slow_table),
                         [](const ::testing::TestParamInfo<field_faults>& i) {
                           return label_of(i.param.what);
                         });

// ---------------------------------------------------------------------------
// Seeded loss of any datagram, both ways, over ten races of eight bots.

struct loss_case {
  field_faults faults;
  int min_races;  // races every bot takes part in, at least, of ten
};

class AnyDatagramLost : public ::testing::TestWithParam<loss_case> {};

TEST_P(AnyDatagramLost, NoBotQuitsAndEachRacesMostRaces) {
  const loss_case& k = GetParam();
  constexpr int bots = 8, races = 10;
  field f(k.faults, map_dir(), bots);
  ASSERT_EQ(f.problem(), "");
  int raced[bots] = {};
  int unsyncs = 0;
  for (int r = 0; r < races; ++r) {
    SCOPED_TRACE("race " + std::to_string(r));
    ASSERT_TRUE(f.race()) << f.server_errors();
    unsyncs += count_of(f.server_log(), " unsync at ");
    // A bot raced when it heard a "track" of the race (its join reply or
    // the race start).
    for (int i = 0; i < bots; ++i) raced[i] += count_of(f.bot_out(i), "server asked for track") > 0;
  }
  int fewest = races, left = 0;
  for (int i = 0; i < bots; ++i) {
    if (raced[i] < fewest) fewest = raced[i];
    left += f.player(i).end == player_running && f.player(i).stage != player_over;
  }
  std::printf("%s: %d of %d bots left after %d races, each in %d races or more, %d corrections\n",
              k.faults.what, left, bots, races, fewest, unsyncs);
  EXPECT_EQ(left, bots);
  EXPECT_GE(fewest, k.min_races);
}

// clang-format off
const loss_case loss_table[] = {
    {{"10 percent of every datagram", 0.10, 0, 0, 0, 41, false, false, true}, 8},
    {{"20 percent of every datagram", 0.20, 0, 0, 0, 42, false, false, true}, 7},
    {{"30 percent of every datagram", 0.30, 0, 0, 0, 43, false, false, true}, 6},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Loss, AnyDatagramLost, ::testing::ValuesIn(loss_table),
                         [](const ::testing::TestParamInfo<loss_case>& i) {
                           return label_of(i.param.faults.what);
                         });

// ---------------------------------------------------------------------------
// A player that joins at any moment of the cycle is in the next race.

enum cycle_moment { mid_race, at_the_finish, into_the_pause, into_the_countdown };

struct join_case {
  const char* label;
  cycle_moment moment;
  uint32_t after_ms;  // this long after the moment
};

class JoinMoment : public ::testing::TestWithParam<join_case> {};

TEST_P(JoinMoment, ThePlayerIsInTheNextRace) {
  const join_case& k = GetParam();
  constexpr int bots = 3;  // two from the start, one joining
  field f(field_faults{"clean", 0, 0, 0, 0, 51, false}, map_dir(), bots, 1, field_plain_seam, 2);
  ASSERT_EQ(f.problem(), "");
  server_state* s = f.server();
  // The first race is under way: the joiner comes in it, after it or in the
  // countdown of the second.
  f.net().run_until([s] { return s->stage == server_racing; });
  const int32_t go = s->tick;
  switch (k.moment) {
    case mid_race:
      f.net().run_until([s, go] { return ticks_after(s->tick, go) >= 100; });
      break;
    case at_the_finish:
    case into_the_pause:
      f.net().run_until_step([s] { return s->stage == server_finish_pause; });
      break;
    case into_the_countdown:
      f.net().run_until_step([s] { return s->stage == server_finish_pause; });
      f.net().run_until_step([s] { return s->stage == server_start_pause; });
      break;
  }
  f.net().run_to(f.now_ms() + k.after_ms);
  f.join(2);
  // The race the joiner is in: the second one when it joined in the first.
  const bool in_first = k.moment == mid_race;
  ASSERT_TRUE(f.race()) << f.server_errors();
  std::string log = f.server_log();
  if (!in_first && k.moment != into_the_countdown) {
    ASSERT_TRUE(f.race()) << f.server_errors();
    log = f.server_log();
  }
  EXPECT_EQ(count_of(log, "top 3 : "), 1) << log;
  const std::string said = f.bot_out(2);
  EXPECT_GE(count_of(said, "server asked for track"), 1) << said;
  EXPECT_EQ(f.bot_err(2), "");
  // And the one after.
  ASSERT_TRUE(f.race()) << f.server_errors();
  EXPECT_EQ(count_of(f.server_log(), "top 3 : "), 1);
  EXPECT_EQ(f.player(2).end, player_running);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Moments, JoinMoment,
    ::testing::Values(join_case{"mid_race", mid_race, 0},
                      join_case{"at_the_finish", at_the_finish, 0},
                      join_case{"half_a_second_into_the_pause", into_the_pause, 500},
                      join_case{"a_second_and_a_half_into_the_pause", into_the_pause, 1500},
                      join_case{"half_a_second_into_the_countdown", into_the_countdown, 500},
                      join_case{"two_seconds_into_the_countdown", into_the_countdown, 2000}),
    [](const ::testing::TestParamInfo<join_case>& i) { return std::string(i.param.label); });
// clang-format on

}  // namespace
