#include <time.h>

#include <cstring>

#include "core/process.h"
#include "optimizer/optimizer.h"

namespace {

// Long enough to read, short enough to look live.
constexpr int64_t redraw_ms = 250;
// Runs per second are counted over windows of about this length.
constexpr int64_t rate_window_ms = 1000;

int64_t now(const progress_line& p) {
  return p.now_ms ? p.now_ms() : static_cast<int64_t>(monotonic_ms());
}

void draw(search_state* s, int32_t trial, int64_t at) {
  progress_line& p = s->progress;
  const int64_t span = at - p.rate_ms;
  // A window closes after a second, but while the rate is still 0 the first run to take measurable
  // time gives one early. Both cases make span positive, so the division is sound: 500 runs in
  // 1250 ms give 400 runs/s.
  if (span >= rate_window_ms || (p.runs_per_second == 0 && span > 0 && p.runs > p.rate_runs)) {
    p.runs_per_second = static_cast<double>(p.runs - p.rate_runs) * 1000.0 / span;
    p.rate_ms = at;
    p.rate_runs = p.runs;
  }
  char text[256];
  progress_text(s, trial, text, sizeof text);
  // A line wider than the terminal would wrap, and the carriage return
  // would then erase only its last part.
  const size_t room = p.width > 1 ? static_cast<size_t>(p.width - 1) : 0;
  if (std::strlen(text) > room) text[room] = '\0';
  std::fprintf(p.stream, "\r%s\033[K", text);
  std::fflush(p.stream);
  p.shown = true;
  p.drawn_ms = at;
}

}  // namespace

void progress_text(const search_state* s, int32_t trial, char* text, size_t size) {
  const progress_line& p = s->progress;
  char best[64];
  if (s->best_time < failed_time)
    std::snprintf(best, sizeof best, "best %d ticks (%.2f s)", s->best_time,
                  s->best_time * tick_seconds);
  else
    std::snprintf(best, sizeof best, "no lap time yet");
  std::snprintf(text, size, "pass %d at %d px: trial %d/%d, %s, %.0f runs/s, %d record%s", p.pass,
                s->precision, trial, trials_per_pass, best, p.runs_per_second, p.records,
                p.records == 1 ? "" : "s");
}

void progress_pass(search_state* s) {
  progress_line& p = s->progress;
  ++p.pass;
  if (!p.stream) return;
  const int64_t at = now(p);
  // Later passes keep the open window, so the rate carries on across them.
  if (p.pass == 1) {
    p.rate_ms = at;
    p.rate_runs = p.runs;
  }
  draw(s, 0, at);
}

void progress_trial(search_state* s, int32_t trial) {
  progress_line& p = s->progress;
  ++p.runs;
  if (!p.stream) return;
  const int64_t at = now(p);
  // After progress_hide the line returns with the next trial, without waiting for the interval.
  if (!p.shown || at - p.drawn_ms >= redraw_ms) draw(s, trial, at);
}

void progress_hide(search_state* s) {
  progress_line& p = s->progress;
  if (!p.stream || !p.shown) return;
  std::fprintf(p.stream, "\r\033[K");
  std::fflush(p.stream);
  p.shown = false;
}
