#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "optimizer/optimizer.h"

std::string record_verdict(const track* trk, SDL_Surface* fun, const checkpoint_set* row,
                           int32_t recorded_time) {
  run_state run;
  // With failed_time as the time to beat, no earlier record cuts the run short, and run tells how
  // far the row got.
  const int32_t time = time_row(trk, fun, row, failed_time, &run);
  char text[200];
  if (time < failed_time)
    std::snprintf(text, sizeof text, "five laps in %d ticks (%.2f s)", time, time * tick_seconds);
  else
    std::snprintf(text, sizeof text, "the run fails after %d laps, at tick %d", run.laps, run.tick);
  std::string out = text;
  if (recorded_time != time) {
    // The row gives the tolerance with two decimals only.
    std::snprintf(text, sizeof text, "; the record says %d", recorded_time);
    out += text;
  }
  return out;
}
