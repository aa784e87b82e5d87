// The live progress line on a clock the test sets: what it says, when it is
// redrawn, how runs per second are counted, and that it is cut to the
// terminal and erased.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "optimizer/optimizer.h"
#include "tests/support/memory_stream.h"

namespace {

int64_t clock_ms = 0;
int64_t test_clock() { return clock_ms; }

std::string drawn(const std::string& text) { return "\r" + text + "\033[K"; }

TEST(Progress, DrawnAtEachPassRedrawnAQuarterSecondLaterAndErased) {
  test_support::memory_stream line;
  search_state s;
  s.progress.stream = line.stream;
  s.progress.now_ms = test_clock;
  s.progress.width = 200;
  s.precision = 50;
  clock_ms = 1000;

  progress_pass(&s);
  EXPECT_EQ(line.take(),
            drawn("pass 1 at 50 px: trial 0/1000, no lap time yet, 0 runs/s, 0 records"));

  // A trial right away: the line stands, nothing is written.
  progress_trial(&s, 1);
  clock_ms = 1249;
  progress_trial(&s, 2);
  EXPECT_EQ(line.take(), "");

  // A quarter of a second on: the runs so far over the time so far.
  clock_ms = 1250;
  s.best_time = 4503;
  s.progress.records = 1;
  progress_trial(&s, 3);
  EXPECT_EQ(line.take(),
            drawn("pass 1 at 50 px: trial 3/1000, best 4503 ticks (31.52 s), 12 runs/s, 1 record"));

  // Then counted over windows of a second: 998 runs in the next one.
  for (int32_t t = 4; t <= 1000; ++t) progress_trial(&s, t);
  clock_ms = 2250;
  progress_trial(&s, 1000);
  EXPECT_EQ(line.take(),
            drawn("pass 1 at 50 px: trial 1000/1000, best 4503 ticks (31.52 s), 998 runs/s, "
                  "1 record"));

  // Erased once, and only while it stands.
  progress_hide(&s);
  EXPECT_EQ(line.take(), "\r\033[K");
  progress_hide(&s);
  EXPECT_EQ(line.take(), "");

  // The next pass shows itself at once, whatever the clock.
  s.precision = 25;
  s.progress.records = 2;
  progress_pass(&s);
  EXPECT_EQ(line.take(),
            drawn("pass 2 at 25 px: trial 0/1000, best 4503 ticks (31.52 s), 998 runs/s, "
                  "2 records"));
}

TEST(Progress, CutToTheTerminalAndSilentWithoutOne) {
  test_support::memory_stream line;
  search_state s;
  s.progress.stream = line.stream;
  s.progress.now_ms = test_clock;
  s.progress.width = 20;
  progress_pass(&s);
  // One column is left free, so that the cursor never wraps the line.
  EXPECT_EQ(line.take(), drawn("pass 1 at 50 px: tr"));

  // No terminal: the runs are counted, nothing is written.
  search_state quiet;
  progress_pass(&quiet);
  progress_trial(&quiet, 1);
  progress_hide(&quiet);
  EXPECT_EQ(quiet.progress.runs, 1);
  EXPECT_EQ(quiet.progress.pass, 1);
}

}  // namespace
