#include <cstdarg>
#include <cstring>

#include "server/server.h"

volatile std::sig_atomic_t server_stop_requested = 0;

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

void init_server_state(server_state* s) {
  std::memset(s->clients, 0, sizeof s->clients);
  s->packet = nullptr;
  datagram_socket_init(&s->udpsock, chosen_datagram_seam(), true);
  s->tracklist = nullptr;
  s->fun = nullptr;
  for (SDL_Surface*& mask : s->cars) mask = nullptr;
  s->tick = 0;
  s->joins = 0;
  s->stranger_replies = 0;
  s->random = c_library_random();
  s->join_spread = join_tick_spread;
  s->server_name = "";
  s->nb_laps = 0;
  s->network_speed = 1;
  s->public_ = 0;
  s->col = 0;
  s->port = default_server_port;
  s->heartbeat_ms = default_heartbeat_s * 1000;
  s->announced_ms = 0;
  s->heartbeat = nullptr;
  clear_figures(&s->figures);
  s->metrics = nullptr;
  s->race_starting = false;
  s->io = datagram_socket_io(&s->udpsock);
  s->log = stdout;
  s->errors = stderr;
  s->stage = server_race_start;
  s->now_ms = 0;
  s->due_ms = 0;
  s->status = 0;
  for (log_fold& f : s->folds) f.used = false;
  for (log_kind& k : s->kinds) k.used = false;
  s->log_mid_line = false;
  s->stop = &server_stop_requested;
  s->recording = nullptr;
}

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

int receive_packet(server_state* s) {
  size_t length = 0;
  IPaddress sender{};
  const int got = s->io.receive(s->io.context, s->packet->data, buffer_room(s), &length, &sender);
  if (got != 1) return got;
  count(s->figures.datagrams_in);
  s->packet->len = static_cast<int>(length);
  s->packet->address = sender;
  return 1;
}
