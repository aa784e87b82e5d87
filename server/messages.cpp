#include <cstring>

#include "server/server.h"

namespace {

// With the table full, the slot of the player that has waited longest
// without its car moving (silent, or parked on the start line) since it
// joined, once its join is join_grace_ticks old; -1 when there is none.
// A player who has driven keeps its slot, and a slot just given is not
// taken back by the connects that follow it: a spray of forged connects
// can then hold the table only by renewing every slot within the grace,
// and a real player who gets a slot keeps it once its car moves.
int waiting_slot(const server_state* s) {
  int best = -1;
  uint32_t longest = 0;
  for (int i = 0; i < max_clients; ++i) {
    const client& c = s->clients[i];
    if (!c.active || c.moved || ticks_after(s->tick, c.joined_tick) < join_grace_ticks) continue;
    // Joins since this one, exact within one tick too, and across the wrap
    // of the counter.
    const uint32_t waited = s->joins - c.joined;
    if (best < 0 || waited > longest) {
      longest = waited;
      best = i;
    }
  }
  return best;
}

// The answer to a "connect": the race under way from the slot's clock.
void send_track_reply(server_state* s, int slot) {
  const IPaddress to = s->clients[slot].address;
  size_t length = build_track(s->packet->data, buffer_room(s), 0, s->tracklist->name,
                              static_cast<uint32_t>(s->clients[slot].tick),
                              static_cast<uint32_t>(s->network_speed));
  send_packet(s, to, length);
}

// A "connect" from a slot whose player has sent no keys since its car was
// placed, long after the placement: the player never had its "track" (lost
// on the way) and asks again. It is placed again and answered.
bool answers_again(const server_state* s, const client& c) {
  const bool no_keys_since_placement = c.placed || !c.raced;
  return no_keys_since_placement && !s->race_starting &&
         server_clock(s) - c.placed_ms >= track_again_ms &&
         server_clock(s) - c.answered_ms >= track_again_ms;
}

void handle_connect(server_state* s, int slot, size_t size) {
  // Needs no field of the message: said even for one cut short.
  if (slot >= 0) {
    log_line(s, "client %d allready connected\n", slot);
    if (answers_again(s, s->clients[slot])) {
      place_again(s, slot);
      recording_again(s, slot);
      send_track_reply(s, slot);
    }
    return;
  }
  connect_message m;
  if (!parse_connect(s->packet->data, size, &m)) return;
  int free_slot = allocate_client(s);
  bool replacing = false;
  if (free_slot < 0) {
    free_slot = waiting_slot(s);
    if (free_slot < 0) return;
    replacing = true;
  }
  const IPaddress waiting = s->clients[free_slot].address;

  // The name points into the packet; the slot takes its copy before any
  // message is built over it.
  const IPaddress sender = s->packet->address;
  place_join(s, free_slot, sender, m.name, m.name_length, m.color);
  if (replacing) {
    log_line(s, "client %d replaced at %d\n", free_slot, s->tick);
    count(s->figures.replaced);
    send_packet(s, waiting, build_disconnected(s->packet->data, buffer_room(s)));
  }
  recording_join(s, free_slot);
  const client& c = s->clients[free_slot];
  const uint8_t* host = reinterpret_cast<const uint8_t*>(&sender.host);
  const uint8_t* port = reinterpret_cast<const uint8_t*>(&sender.port);
  char name[printable_pseudo_size];
  log_line(s, "client %d connected at %d : %d.%d.%d.%d:%d (pseudo : %s, color : %d)\n", free_slot,
           s->tick, host[0], host[1], host[2], host[3], port[0] << 8 | port[1],
           printable_pseudo(c.pseudo, name), c.car.color);

  if (s->race_starting) return;  // the race start's "track" goes to it next
  send_track_reply(s, free_slot);
}

void handle_disconnect(server_state* s, int slot, size_t size) {
  if (!parse_disconnect(s->packet->data, size)) return;
  if (slot < 0) return;
  release_client(s, slot);
  recording_leave(s, slot);
  log_line(s, "client %d disconnected\n", slot);
}

void handle_keys(server_state* s, int slot, size_t size) {
  // Needs no field of the message: said even for one cut short.
  if (slot < 0) {
    log_line(s, "discarded \"keys\" message\n");
    keys_message m;
    if (s->stranger_replies < stranger_replies_per_tick && parse_keys(s->packet->data, size, &m)) {
      ++s->stranger_replies;
      const IPaddress sender = s->packet->address;
      send_packet(s, sender, build_disconnected(s->packet->data, buffer_room(s)));
    }
    return;
  }
  keys_message m;
  if (!parse_keys(s->packet->data, size, &m)) return;
  client& c = s->clients[slot];
  const int32_t first_tick = static_cast<int32_t>(m.first_tick);
  // Stale: starts before what is simulated. Ticks are compared across the
  // wrap of the 32-bit tick.
  const int32_t skip = ticks_after(first_tick, c.tick);
  if (skip < 0) return;
  // A player's keys start at or before its clock. Keys that start after it
  // before anything was replayed since the placement are left over from the
  // race before, sent while this one was being set up, or a guess at the
  // clock of a join answered elsewhere.
  if (c.placed && skip > 0) return;
  // After a correction, keys that start after the clock were sent before
  // the player had it. Still coming long after it: it was lost.
  if (c.corrected && skip > 0) {
    if (ticks_after(s->tick, c.corrected_tick) >= correction_again_ticks) send_collision(s, slot);
    return;
  }

  // A pass-over reaching past the characters replays nothing; the position
  // is still compared. Keys beyond the pace limit (pace_allowance) are not
  // replayed: the unsync test then corrects the player like any other out
  // of step.
  const int32_t allowed = pace_allowance(s, c);
  size_t replayed = 0;
  bool moving = false;
  if (skip <= static_cast<int64_t>(m.key_count) && s->fun) {
    for (size_t k = static_cast<size_t>(skip);
         k < m.key_count && ticks_after(c.car_tick, c.placed_tick) < allowed; ++k) {
      const int32_t laps = c.car.laps;
      const float x = c.car.x, y = c.car.y;
      move_car(&c.car, key_value(m.keys[k]), s->fun);
      moving = moving || c.car.x != x || c.car.y != y;
      ++replayed;
      c.tick = next_tick(c.tick);
      c.car_tick = next_tick(c.car_tick);
      c.placed = 0;
      if (c.car.laps != laps) recording_lap(s, slot);
    }
  }
  if (s->reported) s->reported(s->reported_context, slot, &m.x, &m.y);
  if (s->recording) recording_keys(s, slot, m.keys + (replayed ? skip : 0), replayed, m.x, m.y);
  c.corrected = 0;

  if (truncate_coordinate(c.car.x) == m.x && truncate_coordinate(c.car.y) == m.y) {
    // Keys in sync from the clock keep the slot; corrections, and keys
    // that pass over ticks, do not.
    if (replayed > 0 && skip == 0) {
      c.heard_tick = s->tick;
      c.raced = 1;
      if (moving) c.moved = 1;  // a player who drives keeps its slot
    }
    return;
  }
  log_line(s, "client %d unsync at %d\n", slot, s->tick);
  send_collision(s, slot);
}

}  // namespace

void send_packet(server_state* s, const IPaddress& address, size_t length) {
  if (length == 0) return;
  if (s->recording) recording_sent(s, address, s->packet->data, length);
  transmit_packet(s, address, length);
}

void transmit_packet(server_state* s, const IPaddress& address, size_t length) {
  if (length == 0) return;
  s->packet->len = static_cast<int>(length);
  s->packet->address = address;
  s->io.send(s->io.context, s->packet->data, length, address);
  count(s->figures.datagrams_out);
  count(s->figures.bytes_out, length);
}

void flush_sends(server_state* s) { flush_datagrams(s->io); }

void send_collision(server_state* s, int slot) {
  client& c = s->clients[slot];
  size_t length =
      build_collision(s->packet->data, buffer_room(s), static_cast<uint32_t>(s->tick), &c.car);
  recording_correction(s, slot);
  count(s->figures.corrections);
  send_packet(s, c.address, length);
  c.tick = s->tick;
  c.corrected = 1;
  c.corrected_tick = s->tick;
}

void handle_datagram(server_state* s) {
  const int slot = lookup_sender(s, s->packet->address);
  const size_t size = received_size(s);
  switch (recognise_message(s->packet->data, size)) {
    case message_connect:
      handle_connect(s, slot, size);
      break;
    case message_disconnect:
      handle_disconnect(s, slot, size);
      break;
    case message_keys:
      handle_keys(s, slot, size);
      break;
    default:
      break;  // other names are ignored without a reply
  }
}
