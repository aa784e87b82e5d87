// The player's connection: its receive, its "connect" and the "track" that
// starts a race.
#include <cstring>

#include "player/player.h"
#include "player/receive.h"

void send_connect(player_state* p) {
  p->since_connect_ms = 0;
  if (!p->server_known || p->connect_length == 0) return;
  p->io.send(p->io.context, p->connect_bytes, p->connect_length, p->packet->address);
}

size_t packet_room(const player_state* p) {
  const size_t maxlen = p->packet->maxlen < 0 ? 0 : static_cast<size_t>(p->packet->maxlen);
  return maxlen < packet_capacity ? maxlen : packet_capacity;
}

receive_result receive_from_server(player_state* p) {
  size_t length = 0;
  IPaddress sender{};
  const int got = p->io.receive(p->io.context, p->inbox, sizeof p->inbox, &length, &sender);
  if (got == 0) return receive_nothing;
  if (got != 1) return receive_failed;
  if (!p->server_known || !same_address(sender, p->packet->address)) return receive_stranger;
  const size_t room = packet_room(p);
  if (length > room) length = room;
  std::memcpy(p->packet->data, p->inbox, length);
  p->packet->len = static_cast<int>(length);
  return receive_server;
}

void player_init(player_state* p) {
  *p = player_state{};
  p->network_speed = 1;
  p->out = stdout;
  p->err = stderr;
  p->silence_limit_ms = server_silence_limit_ms;
  p->stage = player_waiting;
  p->end = player_running;
}

void player_connect(player_state* p, const char* pseudo, uint16_t color) {
  p->connect_length = build_connect(p->connect_bytes, sizeof p->connect_bytes, pseudo, color);
  const size_t room = packet_room(p);
  const size_t length = p->connect_length < room ? p->connect_length : room;
  std::memcpy(p->packet->data, p->connect_bytes, length);
  p->packet->len = static_cast<int>(length);
  send_connect(p);
  p->stage = player_waiting;
  p->silent_ms = 0;
  p->track_waiting = false;
}

void player_handle_track(player_state* p, const track_message& m) {
  p->track_waiting = false;
  p->since_connect_ms = 0;  // answered
  std::fprintf(p->out, "server asked for track : %s\n", m.name);
  std::fflush(p->out);

  // The walk starts at the previous race's track, so a server playing its
  // list in ring order is found in one step.
  track* const t = find_track(p->tracklist, m.name, m.name_length);
  if (t == nullptr) {
    std::fprintf(p->err, "unknown track : %s\n", m.name);
    std::fflush(p->err);
    p->end = player_quit;
    p->stage = player_over;
    return;
  }
  p->tracklist = t;

  const int32_t speed = static_cast<int32_t>(m.network_speed);
  p->network_speed = speed < 1 ? 1 : speed;

  if (!player_race_begin(p, m.first_tick)) {
    p->stage = player_over;
    return;
  }
  p->stage = player_racing;
  p->countdown_left = m.start != 0 ? countdown_steps : 0;
  p->timed_out = false;
}
