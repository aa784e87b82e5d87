// The client's tap on its datagram seam: every datagram from the server is
// looked at beside the player step, for the other cars, the ranking and
// that the server is there.
#include <cstring>

#include "client/client.h"
#include "client/parts.h"
#include "core/font.h"
#include "core/sdl.h"

namespace {

constexpr double angle_unit = 1000.0;  // "positions" sends angle x 1000
// Two "positions" further apart than this are not taken for one car's travel.
constexpr uint32_t max_followed_ticks = 100;
// Faster than any car drives (pixels per tick): a greater move is a jump.
constexpr double max_car_speed_px = 16;

// The bytes of a "finish" entry as the font can show them.
void copy_shown(char* to, size_t size, const char* from, size_t length) {
  size_t n = 0;
  for (size_t i = 0; i < length && n + 1 < size; ++i) {
    to[n++] = shown_char(from[i]);
  }
  to[n] = '\0';
}

// The sector under a point of the race's function map; -1 off the map.
int32_t sector_at(SDL_Surface* fun, int x, int y) {
  if (fun == nullptr || x < 0 || y < 0 || x >= fun->w || y >= fun->h) return -1;
  Uint8 r, g, b;
  SDL_GetRGB(getpixel(fun, x, y), fun->format, &r, &g, &b);
  return r / 8;
}

void note_positions(client_state* c, const positions_message& m) {
  race_record& r = c->record;
  // One overtaken by a later one on the way (reordered) is old news.
  if (r.positions_heard && static_cast<int32_t>(m.server_tick - r.positions_tick) <= 0) return;
  r.positions_tick = m.server_tick;
  const int count = m.count < max_other_cars ? m.count : max_other_cars;
  // The cars are followed from one "positions" to the next only while the
  // field stays the same.
  bool same_field = r.positions_heard && count == c->other_count;
  if (!r.positions_heard) {
    // The field as this race has it: every car from the start line.
    r.positions_heard = true;
    for (int i = 0; i < max_other_cars; ++i) c->others[i].sector = c->others[i].laps = 0;
  } else if (count != c->other_count) {
    r.whole_field = false;  // someone came or went: the places no longer say who is who
  }
  const uint32_t now = c->clock.now_ms(c->clock.context);
  const uint32_t interval = positions_interval_ms(c);
  positions_entry e;
  for (int n = 0; n < count && read_positions_entry(&m, static_cast<size_t>(n), &e); ++n) {
    followed_car& f = c->others[n];
    const double angle = e.angle / angle_unit;
    const uint32_t ticks = m.server_tick - f.last_tick;
    const bool follows = same_field && ticks > 0 && ticks <= max_followed_ticks;
    if (follows) {
      const car_view was = drawn_car(f, now, interval);
      const double dx = e.x - f.last.x, dy = e.y - f.last.y;
      const double ms = static_cast<double>(ticks * tick_ms);
      f.speed_x = dx / ms;
      f.speed_y = dy / ms;
      f.turn = angle_difference(angle, f.last.angle) / ms;
      const double most = max_car_speed_px * ticks;
      f.moving = dx * dx + dy * dy <= most * most;
      f.offset_x = was.x - e.x;
      f.offset_y = was.y - e.y;
      f.offset_angle = angle_difference(was.angle, angle);
      if (!f.moving ||
          f.offset_x * f.offset_x + f.offset_y * f.offset_y > snap_distance_px * snap_distance_px) {
        f.offset_x = f.offset_y = f.offset_angle = 0;
      }
    } else {
      f.moving = false;
      f.offset_x = f.offset_y = f.offset_angle = 0;
    }
    f.last_tick = m.server_tick;
    f.heard_ms = now;
    f.last.x = e.x;
    f.last.y = e.y;
    f.last.angle = angle;
    f.last.colour = e.color;
    f.last.braking = e.braking != 0;
    f.last.reversing = e.reversing != 0;
    follow_sector(&f, sector_at(c->player.race.fun, e.x, e.y));
  }
  c->other_count = count;
}

void note_finish(client_state* c, finish_message* m) {
  char own_name[pseudo_size];
  copy_shown(own_name, sizeof own_name, c->settings.name, std::strlen(c->settings.name));
  int n = 0;
  finish_entry e;
  while (n < max_ranking && next_finish_entry(m, &e)) {
    ranking_line& line = c->ranking[n++];
    // "%s : %d": the name up to the last " : ", then the score.
    size_t name_length = e.text_length;
    int score = 0;
    for (size_t i = e.text_length; i >= 3; --i)
      if (std::memcmp(e.text + i - 3, " : ", 3) == 0) {
        name_length = i - 3;
        for (size_t k = i; k < e.text_length && k < i + 9 && e.text[k] >= '0' && e.text[k] <= '9';
             ++k)
          score = score * 10 + (e.text[k] - '0');
        break;
      }
    copy_shown(line.name, sizeof line.name, e.text, name_length);
    line.laps = score / sectors_per_lap;
    line.colour = e.color;
    line.own = e.color == c->settings.colour && std::strcmp(line.name, own_name) == 0;
  }
  c->ranking_count = n;
  c->ranking_shown = true;
  ++c->finishes;
  race_record& r = c->record;
  if (r.laps_seen == 0 && c->player.stage == player_racing)
    r.own_time_ms = (own_tick(c->player) - r.start_tick) * tick_ms;
}

// Everything the client reads from a datagram of the server, beside the
// player step: the other cars, the ranking, and that the server is there.
void note_datagram(client_state* c, const uint8_t* data, size_t length) {
  c->last_heard_ms = c->clock.now_ms(c->clock.context);
  switch (recognise_message(data, length)) {
    case message_positions: {
      // Only a race's own: one that waited in the socket from before is stale.
      positions_message m;
      if (c->player.stage == player_racing && parse_positions(data, length, &m))
        note_positions(c, m);
      return;
    }
    case message_finish: {
      finish_message m;
      if (parse_finish(data, length, &m)) note_finish(c, &m);
      return;
    }
    case message_collision:
      ++c->collisions;
      return;
    default:
      return;
  }
}

}  // namespace

// The seam the player step uses: the client's network seam, with a look at
// every datagram that comes from the server.
int tap_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                IPaddress* sender) {
  client_state* c = static_cast<client_state*>(context);
  const int got = c->network.receive(c->network.context, buffer, capacity, length, sender);
  if (got == 1 && c->player.server_known && same_address(*sender, c->player.packet->address))
    note_datagram(c, buffer, *length < capacity ? *length : capacity);
  return got;
}

bool tap_send(void* context, const uint8_t* data, size_t length, const IPaddress& to) {
  client_state* c = static_cast<client_state*>(context);
  return c->network.send(c->network.context, data, length, to);
}

void client_note_datagram(client_state* c, const uint8_t* data, size_t length) {
  note_datagram(c, data, length);
}
