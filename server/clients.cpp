#include <cstdint>
#include <cstring>

#include "core/utf8.h"
#include "server/server.h"

namespace {

// The pace limit, the time-out and corrections count from a placement.
void place_clock(server_state* s, client* c, bool counts_down) {
  c->car_tick = c->tick;
  c->placed_tick = s->tick;
  c->placed_ms = server_clock(s);
  c->counts_down = counts_down ? 1 : 0;
  c->heard_tick = s->tick;
  c->corrected = 0;
}

// A join's clock: a few ticks before the server tick, by a draw, never
// back across 0 (players compare ticks as unsigned numbers).
int32_t spread_tick(server_state* s) {
  if (s->join_spread <= 1) return s->tick;
  uint32_t back = static_cast<uint32_t>(s->random.next(s->random.context) % s->join_spread);
  if (static_cast<uint32_t>(s->tick) < back) back = static_cast<uint32_t>(s->tick);
  return ticks_after(s->tick, static_cast<int32_t>(back));
}

}  // namespace

int lookup(const server_state* s, const IPaddress& address) {
  for (int i = 0; i < max_clients; ++i) {
    const client& c = s->clients[i];
    if (c.active && same_address(c.address, address)) return i;
  }
  return -1;
}

int lookup_sender(server_state* s, const IPaddress& address) {
  const int next = (s->last_sender + 1) % max_clients;
  const client& c = s->clients[next];
  const int slot = c.active && same_address(c.address, address) ? next : lookup(s, address);
  if (slot >= 0) s->last_sender = slot;
  return slot;
}

// Takes the lowest inactive slot but does not reserve it: until place_join sets `active`, a second
// call returns the same index. The caller must handle -1 before indexing.
int allocate_client(const server_state* s) {
  for (int i = 0; i < max_clients; ++i) {
    if (!s->clients[i].active) return i;
  }
  return -1;
}

// Only `active` is cleared: the slot keeps its address, name and car until
// it is allocated again, and an inactive slot never matches a lookup.
void release_client(server_state* s, int slot) { s->clients[slot].active = 0; }

void set_start_values(car* c, const track* t) {
  // The start's place, heading and size, at rest on lap 0; the rest of the
  // car (its old place, its lap state, its colour) stays as it was.
  const car start = car_at_start(t->start_x, t->start_y, t->start_angle);
  c->x = start.x;
  c->y = start.y;
  c->w = start.w;
  c->h = start.h;
  c->angle = start.angle;
  c->speed = 0;
  c->laps = 0;
  c->sector = 0;
}

void place_join(server_state* s, int slot, const IPaddress& address, const char* name,
                size_t name_length, uint16_t color) {
  client& c = s->clients[slot];
  c.address = address;
  c.active = 1;
  c.tick = spread_tick(s);
  std::memset(&c.car, 0, sizeof c.car);
  copy_pseudo(c.pseudo, name, name_length);
  c.car.color = color;
  set_start_values(&c.car, s->tracklist);
  c.joined = s->joins++;
  c.joined_tick = s->tick;
  c.answered_ms = server_clock(s);
  c.raced = 0;
  c.placed = 1;  // its first keys start at its clock
  c.moved = 0;
  place_clock(s, &c, false);
}

void place_race(server_state* s, int slot) {
  client& c = s->clients[slot];
  c.tick = s->tick;
  set_start_values(&c.car, s->tracklist);
  c.placed = 1;
  place_clock(s, &c, true);
}

void place_again(server_state* s, int slot) {
  client& c = s->clients[slot];
  c.tick = spread_tick(s);
  set_start_values(&c.car, s->tracklist);
  c.answered_ms = server_clock(s);
  place_clock(s, &c, false);
}

int32_t pace_allowance(const server_state* s, const client& c) {
  const uint64_t now = server_clock(s);
  const uint64_t from = c.placed_ms + (c.counts_down ? player_countdown_ms : 0);
  const uint64_t ticks = (now > from ? now - from : 0) / tick_delay_ms + pace_slack_ticks;
  return ticks > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(ticks);
}

int count_active(const server_state* s) {
  int n = 0;
  for (const client& c : s->clients) n += c.active ? 1 : 0;
  return n;
}

// Each name byte becomes at most four characters, so 79 bytes can need 316 plus the zero.
const char* printable_pseudo(const char* pseudo, char (&out)[printable_pseudo_size]) {
  static const char hex[] = "0123456789abcdef";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pseudo);
  size_t length = 0;
  while (length < pseudo_max_length && p[length]) ++length;
  size_t n = 0;
  for (size_t i = 0; i < length;) {
    uint32_t code = 0;
    size_t bytes = utf8_sequence(p + i, length - i, &code);
    const bool control = code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f);
    if (bytes > 0 && !control && code != '\\') {
      for (size_t k = 0; k < bytes; ++k) out[n++] = static_cast<char>(p[i + k]);
      i += bytes;
    } else if (bytes == 1 && code == '\\') {
      // Doubling a typed backslash keeps it distinct from the escapes made below.
      out[n++] = '\\';
      out[n++] = '\\';
      ++i;
    } else {
      // A control (its every byte, for C1 in UTF-8) or a byte of no
      // well-formed sequence.
      if (bytes == 0) bytes = 1;
      // Byte 0x1b becomes \x1b; the pair c2 85 (code 0x85) becomes \xc2\x85.
      for (size_t k = 0; k < bytes; ++k) {
        out[n++] = '\\';
        out[n++] = 'x';
        out[n++] = hex[p[i + k] >> 4];
        out[n++] = hex[p[i + k] & 15];
      }
      i += bytes;
    }
  }
  out[n] = 0;
  return out;
}
