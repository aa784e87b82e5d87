#include <cstring>

#include "server/server.h"

namespace {

void handle_connect(server_state* s, int slot, size_t size) {
  connect_message m;
  if (!parse_connect(s->packet->data, size, &m)) return;
  if (slot >= 0) {
    log_line(s, "client %d allready connected\n", slot);
    return;
  }
  const int free_slot = allocate_client(s);
  if (free_slot < 0) return;

  // The name points into the packet; the slot takes its copy before the
  // reply is built over it.
  const IPaddress sender = s->packet->address;
  place_join(s, free_slot, sender, m.name, m.name_length, m.color);
  const client& c = s->clients[free_slot];
  const uint8_t* host = reinterpret_cast<const uint8_t*>(&sender.host);
  const uint8_t* port = reinterpret_cast<const uint8_t*>(&sender.port);
  char name[printable_pseudo_size];
  log_line(s, "client %d connected at %d : %d.%d.%d.%d:%d (pseudo : %s, color : %d)\n", free_slot,
           s->tick, host[0], host[1], host[2], host[3], port[0] << 8 | port[1],
           printable_pseudo(c.pseudo, name), c.car.color);

  size_t length =
      build_track(s->packet->data, buffer_room(s), 0, s->tracklist->name,
                  static_cast<uint32_t>(s->tick), static_cast<uint32_t>(s->network_speed));
  send_packet(s, sender, length);
}

void handle_disconnect(server_state* s, int slot, size_t size) {
  if (!parse_disconnect(s->packet->data, size)) return;
  if (slot < 0) return;
  release_client(s, slot);
  log_line(s, "client %d disconnected\n", slot);
}

void handle_keys(server_state* s, int slot, size_t size) {
  keys_message m;
  if (!parse_keys(s->packet->data, size, &m)) return;
  if (slot < 0) {
    log_line(s, "discarded \"keys\" message\n");
    return;
  }
  client& c = s->clients[slot];
  const int32_t first_tick = static_cast<int32_t>(m.first_tick);
  if (c.tick > first_tick) return;  // stale: starts before what is simulated

  // 64-bit so that no pair of 32-bit ticks overflows. A pass-over reaching
  // past the characters replays nothing; the position is still compared.
  const int64_t skip = static_cast<int64_t>(first_tick) - c.tick;
  if (skip <= static_cast<int64_t>(m.key_count) && s->fun) {
    for (size_t k = static_cast<size_t>(skip); k < m.key_count; ++k) {
      move_car(&c.car, key_value(m.keys[k]), s->fun);
      c.tick = static_cast<int32_t>(static_cast<uint32_t>(c.tick) + 1u);
    }
  }

  if (truncate_coordinate(c.car.x) == m.x && truncate_coordinate(c.car.y) == m.y) return;
  log_line(s, "client %d unsync at %d\n", slot, s->tick);
  send_collision(s, slot);
}

}  // namespace

void send_packet(server_state* s, const IPaddress& address, size_t length) {
  if (length == 0) return;
  s->packet->len = static_cast<int>(length);
  s->packet->address = address;
  s->io.send(s->io.context, s->packet->data, length, address);
}

void send_collision(server_state* s, int slot) {
  client& c = s->clients[slot];
  size_t length =
      build_collision(s->packet->data, buffer_room(s), static_cast<uint32_t>(s->tick), &c.car);
  send_packet(s, c.address, length);
  c.tick = s->tick;
}

void handle_datagram(server_state* s) {
  const int slot = lookup(s, s->packet->address);
  // Never trust the length beyond the buffer it describes.
  size_t size = s->packet->len > 0 ? static_cast<size_t>(s->packet->len) : 0;
  if (size > buffer_room(s)) size = buffer_room(s);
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
