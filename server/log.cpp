// The server's log: one line per event, a line repeated within
// log_fold_ms (or of one format, its details aside) folded into a count.
#include <cstdarg>
#include <cstring>

#include "server/server.h"

namespace {

void write_log(server_state* s, const char* text) {
  std::fputs(text, s->log);
  std::fflush(s->log);
  const size_t n = std::strlen(text);
  if (n > 0) s->log_mid_line = text[n - 1] != '\n';
}

void end_fold(server_state* s, log_fold* f) {
  if (f->folded > 0) {
    std::fprintf(s->log, "repeated %lld more times: %s", static_cast<long long>(f->folded),
                 f->text);
    std::fflush(s->log);
  }
  f->used = false;
}

void end_kind(server_state* s, log_kind* k) {
  if (k->folded > 0) {
    std::fprintf(s->log, "repeated %lld more lines like: %s", static_cast<long long>(k->folded),
                 k->last);
    std::fflush(s->log);
  }
  k->used = false;
}

// The entry of `key` in a table (an unused one set up for it when there is
// none; with none unused, the oldest, its second ended early).
template <typename Entry, size_t n, typename Same, typename End>
Entry* fold_entry(Entry (&table)[n], uint64_t now, Same same, End end, bool* fresh) {
  Entry* oldest = nullptr;
  Entry* unused = nullptr;
  for (Entry& e : table) {
    if (!e.used) {
      if (!unused) unused = &e;
      continue;
    }
    if (same(e)) {
      *fresh = false;
      return &e;
    }
    if (!oldest || e.since_ms < oldest->since_ms) oldest = &e;
  }
  Entry* e = unused;
  if (!e) {
    end(oldest);
    e = oldest;
  }
  e->since_ms = now;
  e->printed = 0;
  e->folded = 0;
  e->used = true;
  *fresh = true;
  return e;
}

// Prints a whole line, or counts it when its second has printed enough of
// the same text or of the same kind.
void fold_line(server_state* s, const char* format, const char* text) {
  const uint64_t now = s->now_ms;
  for (log_fold& f : s->folds) {
    if (f.used && now - f.since_ms >= log_fold_ms) end_fold(s, &f);
  }
  for (log_kind& k : s->kinds) {
    if (k.used && now - k.since_ms >= log_fold_ms) end_kind(s, &k);
  }
  const size_t length = std::strlen(text);
  bool fresh = false;
  log_fold* f = fold_entry(
      s->folds, now, [&](const log_fold& e) { return std::strcmp(e.text, text) == 0; },
      [&](log_fold* e) { end_fold(s, e); }, &fresh);
  if (fresh) std::memcpy(f->text, text, length + 1);
  if (f->printed >= log_fold_printed) {
    ++f->folded;
    count(s->figures.folded_lines);
    return;
  }
  log_kind* k = fold_entry(
      s->kinds, now, [&](const log_kind& e) { return e.format == format; },
      [&](log_kind* e) { end_kind(s, e); }, &fresh);
  if (fresh) k->format = format;
  if (k->printed >= log_kind_printed) {
    ++k->folded;
    count(s->figures.folded_lines);
    std::memcpy(k->last, text, length + 1);
    if (f->printed == 0) f->used = false;  // nothing of it printed: not followed
    return;
  }
  ++k->printed;
  ++f->printed;
  write_log(s, text);
}

}  // namespace

void log_line(server_state* s, const char* format, ...) {
  char text[log_fold_text_size];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  const bool whole = static_cast<size_t>(n) < sizeof text && n > 0 && text[n - 1] == '\n';
  if (whole && !s->log_mid_line) {
    fold_line(s, format, text);
  } else if (static_cast<size_t>(n) < sizeof text) {
    write_log(s, text);
  } else {
    // Longer than a fold holds: as it is.
    va_start(args, format);
    std::vfprintf(s->log, format, args);
    va_end(args);
    std::fflush(s->log);
    s->log_mid_line = false;
  }
}

void end_log_folds(server_state* s, bool all) {
  if (s->log_mid_line) return;  // never inside a line being written
  const uint64_t now = s->now_ms;
  for (log_fold& f : s->folds) {
    if (f.used && (all || now - f.since_ms >= log_fold_ms)) end_fold(s, &f);
  }
  for (log_kind& k : s->kinds) {
    if (k.used && (all || now - k.since_ms >= log_fold_ms)) end_kind(s, &k);
  }
}

void error_line(server_state* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(s->errors, format, args);
  va_end(args);
  std::fflush(s->errors);
}
