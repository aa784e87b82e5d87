// The server's figures for Prometheus, counted by its step in memory: what
// came in and went out, players, corrections, time-outs, replaced slots, the
// receive budget, folded log lines and the tick rate, and their text.

#include <gtest/gtest.h>

#include <string>

#include "tests/server/harness.h"

namespace {

uint64_t value(const std::atomic<uint64_t>& figure) { return figure.load(); }

// The sample's value in the text, or "" without it.
std::string sample(const std::string& text, const std::string& name) {
  const std::string wanted = "\n" + name + " ";
  const size_t at = ("\n" + text).find(wanted);
  if (at == std::string::npos) return "";
  const size_t start = at + wanted.size() - 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(ServerFigures, APlayerWhoJoinsAndFallsSilentIsCountedInAndOut) {
  memory_server m;
  const server_figures& f = m.s.figures;
  ASSERT_EQ(m.join("quiet", 3, 5000), 0);
  EXPECT_EQ(value(f.datagrams_in), 1u);
  EXPECT_EQ(value(f.datagrams_out), 1u);  // its "track"
  EXPECT_GT(value(f.bytes_out), 6u);
  m.take_sent();
  // Keys that leave its car elsewhere than it says: a correction.
  m.feed(keys_bytes(m.s.clients[0].tick, 0, 0, "0"), address_of(5000));
  EXPECT_EQ(value(f.corrections), 1u);
  EXPECT_EQ(m.take_sent("collision").size(), 1u);
  m.tick();
  EXPECT_EQ(f.players.load(), 1);
  EXPECT_EQ(sample(server_metrics_text(&m.s), "rallox_server_players"), "1");

  // Never a key: dropped after 500 ticks with "disconnected".
  for (int i = 0; i < 510; ++i) m.tick();
  EXPECT_EQ(value(f.timeouts), 1u);
  EXPECT_EQ(f.players.load(), 0);
  EXPECT_EQ(value(f.ticks), 511u);
  const std::string text = server_metrics_text(&m.s);
  EXPECT_EQ(sample(text, "rallox_server_timeouts_total"), "1");
  EXPECT_EQ(sample(text, "rallox_server_players"), "0");
  EXPECT_EQ(sample(text, "rallox_server_ticks_total"), "511");
  EXPECT_EQ(sample(text, "rallox_server_datagrams_received_total"), "2");
  EXPECT_EQ(sample(text, "rallox_server_datagrams_sent_total"),
            std::to_string(value(f.datagrams_out)));
  // A tick every 7 ms on the harness's clock.
  const double rate = std::stod(sample(text, "rallox_server_ticks_per_second"));
  EXPECT_NEAR(rate, 1000.0 / 7, 1.0);
  EXPECT_EQ(sample(text, "rallox_server_corrections_total"), "1");
  EXPECT_EQ(sample(text, "rallox_server_replaced_total"), "0");
  EXPECT_EQ(sample(text, "rallox_server_receive_budget_ticks_total"), "0");
}

// One address that sends "connect" again and again, more than a tick takes:
// the rest wait for the next tick, and the log folds the flood of its
// identical lines.
TEST(ServerFigures, AFloodOfConnectsCountsTheBudgetAndTheFoldedLines) {
  memory_server m;
  const server_figures& f = m.s.figures;
  const int flood = max_datagrams_per_tick + 100;
  for (int i = 0; i < flood; ++i) m.queue(connect_bytes("again", 1), address_of(5000));
  m.tick();
  EXPECT_EQ(value(f.datagrams_in), static_cast<uint64_t>(max_datagrams_per_tick));
  EXPECT_EQ(value(f.receive_budget_ticks), 1u);
  // Its join, then "client 0 allready connected" three times printed, the
  // rest folded.
  EXPECT_EQ(value(f.folded_lines), static_cast<uint64_t>(max_datagrams_per_tick - 1 - 3));
  m.tick();  // the 100 left: under the budget
  EXPECT_EQ(value(f.datagrams_in), static_cast<uint64_t>(flood));
  EXPECT_EQ(value(f.receive_budget_ticks), 1u);
  const std::string text = server_metrics_text(&m.s);
  EXPECT_EQ(sample(text, "rallox_server_receive_budget_ticks_total"), "1");
  EXPECT_EQ(sample(text, "rallox_server_folded_log_lines_total"),
            std::to_string(value(f.folded_lines)));
}

// A full table of players who never drove, past their grace: a newcomer
// takes the slot of the one who waited longest.
TEST(ServerFigures, ASlotGivenToANewcomerIsCountedReplaced) {
  memory_server m;
  for (int i = 0; i < max_clients; ++i) ASSERT_EQ(m.join("w", 1, 5000 + i), i);
  m.pass_ticks(join_grace_ticks);
  m.feed(connect_bytes("late", 2), address_of(6000));
  EXPECT_EQ(m.s.figures.replaced.load(), 1u);
  EXPECT_EQ(sample(server_metrics_text(&m.s), "rallox_server_replaced_total"), "1");
}

}  // namespace
