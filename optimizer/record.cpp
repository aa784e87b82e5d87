/*
 * Reads back a record row in the form print_record writes, and times a row to put its result into
 * words. parse_record_row moves one pointer through the text with helpers that step past what they
 * match and leave it in place otherwise. The first mismatch returns false, and out may then be
 * partly filled.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "optimizer/optimizer.h"

namespace {

// Skips blanks.
const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Takes the exact text.
bool take(const char** p, const char* text) {
  const size_t n = std::strlen(text);
  if (std::strncmp(*p, text, n) != 0) return false;
  *p += n;
  return true;
}

// A decimal integer that fits 32 bits, optionally signed.
bool take_int(const char** p, int32_t* out) {
  // Works on a copy, so a failure leaves both *p and *out as they were.
  const char* q = *p;
  bool negative = false;
  if (*q == '-' || *q == '+') negative = *q++ == '-';
  if (*q < '0' || *q > '9') return false;
  int64_t v = 0;
  for (; *q >= '0' && *q <= '9'; ++q) {
    v = v * 10 + (*q - '0');
    // Lets 2147483648 through because its negative fits; the range check below rejects it without
    // a minus sign. Stopping here also keeps a long run of digits from overflowing v.
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *out = static_cast<int32_t>(v);
  *p = q;
  return true;
}

}  // namespace

bool parse_record_row(const char* text, record_row* out) {
  const char* p = skip_blanks(text);
  if (!take(&p, "/*")) return false;
  p = skip_blanks(p);
  if (!take_int(&p, &out->time)) return false;
  p = skip_blanks(p);
  if (!take(&p, "*/")) return false;
  p = skip_blanks(p);
  if (!take(&p, "\"")) return false;
  // The name is printed as it is, so it ends at the last quote before the
  // list.
  const char* list = std::strstr(p, "(coord[]){");
  if (!list) return false;
  // Walks back from the list to just past the nearest quote, so a name such as a"b is kept whole.
  const char* end = list;
  while (end > p && *(end - 1) != '"') --end;
  if (end == p) return false;
  const size_t name_length = static_cast<size_t>(end - 1 - p);
  // An equal length is refused too, as the closing zero needs a place.
  if (name_length >= sizeof out->name) return false;
  std::memcpy(out->name, p, name_length);
  out->name[name_length] = '\0';
  p = skip_blanks(end);
  if (!take(&p, ",")) return false;
  p = skip_blanks(p);
  char* after = nullptr;
  const double tolerance = std::strtod(p, &after);
  if (after == p || after > list) return false;
  out->tolerance = static_cast<float>(tolerance);
  p = skip_blanks(after);
  if (!take(&p, ",")) return false;
  p = skip_blanks(p);
  if (!take(&p, "(coord[]){")) return false;

  out->entries = 0;
  for (;;) {
    p = skip_blanks(p);
    if (take(&p, "}")) break;
    // Tested after the closing brace, so a list that fills every entry still parses.
    if (out->entries == list_capacity) return false;
    coord& c = out->list[out->entries];
    if (!take_int(&p, &c.x)) return false;
    p = skip_blanks(p);
    if (!take(&p, ",")) return false;
    p = skip_blanks(p);
    if (!take_int(&p, &c.y)) return false;
    p = skip_blanks(p);
    // The comma after y is required even in the last pair: "1,2, }" parses, "1,2 }" does not.
    if (!take(&p, ",")) return false;
    ++out->entries;
  }
  // The driver reads up to the first end entry: there must be one.
  bool ended = false;
  for (int32_t i = 0; i < out->entries; ++i) ended = ended || out->list[i].x == -1;
  return ended;
}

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
