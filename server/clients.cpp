#include <cstring>

#include "server/server.h"

int lookup(const server_state* s, const IPaddress& address) {
  for (int i = 0; i < max_clients; ++i) {
    const client& c = s->clients[i];
    if (c.active && c.address.host == address.host && c.address.port == address.port) return i;
  }
  return -1;
}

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
  c->x = static_cast<float>(t->start_x);
  c->y = static_cast<float>(t->start_y);
  c->w = car_size;
  c->h = car_size;
  c->angle = start_angle_radians(t->start_angle);
  c->speed = 0;
  c->laps = 0;
  c->sector = 0;
}

void place_join(server_state* s, int slot, const IPaddress& address, const char* name,
                size_t name_length, uint16_t color) {
  client& c = s->clients[slot];
  c.address = address;
  c.active = 1;
  c.tick = s->tick;
  std::memset(&c.car, 0, sizeof c.car);
  copy_pseudo(c.pseudo, name, name_length);
  c.car.color = color;
  set_start_values(&c.car, s->tracklist);
}

void place_race(server_state* s, int slot) {
  client& c = s->clients[slot];
  c.tick = s->tick;
  set_start_values(&c.car, s->tracklist);
}

int count_active(const server_state* s) {
  int n = 0;
  for (const client& c : s->clients) n += c.active ? 1 : 0;
  return n;
}

const char* printable_pseudo(const char* pseudo, char (&out)[printable_pseudo_size]) {
  static const char hex[] = "0123456789abcdef";
  size_t n = 0;
  for (size_t i = 0; i < pseudo_max_length && pseudo[i]; ++i) {
    const unsigned char b = static_cast<unsigned char>(pseudo[i]);
    if (b < 32 || b == 127) {
      out[n++] = '\\';
      out[n++] = 'x';
      out[n++] = hex[b >> 4];
      out[n++] = hex[b & 15];
    } else {
      out[n++] = static_cast<char>(b);
    }
  }
  out[n] = 0;
  return out;
}
