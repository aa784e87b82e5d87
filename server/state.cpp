#include <chrono>
#include <cstdarg>
#include <cstring>

#include "server/server.h"

volatile std::sig_atomic_t server_stop_requested = 0;

namespace {

uint64_t steady_ms(void*) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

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

// Prints a whole line, or counts it when its second has printed enough.
void fold_line(server_state* s, const char* text) {
  const uint64_t now = s->clock_ms(s->clock_context);
  log_fold* oldest = nullptr;
  log_fold* unused = nullptr;
  for (log_fold& f : s->folds) {
    if (f.used && now - f.since_ms >= log_fold_ms) end_fold(s, &f);
    if (!f.used) {
      if (!unused) unused = &f;
      continue;
    }
    if (std::strcmp(f.text, text) == 0) {
      if (f.printed < log_fold_printed) {
        ++f.printed;
        write_log(s, text);
      } else {
        ++f.folded;
      }
      return;
    }
    if (!oldest || f.since_ms < oldest->since_ms) oldest = &f;
  }
  log_fold* f = unused;
  if (!f) {
    end_fold(s, oldest);  // all in use: the oldest second ends early
    f = oldest;
  }
  std::memcpy(f->text, text, std::strlen(text) + 1);
  f->since_ms = now;
  f->printed = 1;
  f->folded = 0;
  f->used = true;
  write_log(s, text);
}

}  // namespace

void init_server_state(server_state* s) {
  std::memset(s->clients, 0, sizeof s->clients);
  s->packet = nullptr;
  s->udpsock = nullptr;
  s->tracklist = nullptr;
  s->fun = nullptr;
  for (SDL_Surface*& mask : s->cars) mask = nullptr;
  s->tick = 0;
  s->server_name = "";
  s->nb_laps = 0;
  s->network_speed = 1;
  s->public_ = 0;
  s->col = 0;
  s->io = udp_datagram_io(&s->udpsock);
  s->log = stdout;
  s->errors = stderr;
  s->clock_ms = steady_ms;
  s->clock_context = nullptr;
  for (log_fold& f : s->folds) f.used = false;
  s->log_mid_line = false;
  s->stop = &server_stop_requested;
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
    fold_line(s, text);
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
  const uint64_t now = s->clock_ms(s->clock_context);
  for (log_fold& f : s->folds) {
    if (f.used && (all || now - f.since_ms >= log_fold_ms)) end_fold(s, &f);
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
  s->packet->len = static_cast<int>(length);
  s->packet->address = sender;
  return 1;
}
