#include <SDL_image.h>

#include "server/server.h"

namespace {

int ring_length(const track* head) {
  int n = 1;
  for (const track* t = head->next; t && t != head; t = t->next) ++n;
  return n;
}

int32_t next_tick(int32_t tick) { return static_cast<int32_t>(static_cast<uint32_t>(tick) + 1u); }

int32_t score(const car& c) { return c.laps * 32 + c.sector; }

// Loads the function map of the current track. A map that fails to load is
// reported and its track skipped; after a whole turn of the ring without a
// map there is nothing to race on.
bool load_function_map(server_state* s) {
  const int tracks = ring_length(s->tracklist);
  for (int attempt = 0; attempt < tracks; ++attempt) {
    log_line(s, "loading track \"%s\"\n", s->tracklist->name);
    s->fun = IMG_Load(s->tracklist->function_path);
    if (s->fun) return true;
    error_line(s, "IMG_Load: %s\n", IMG_GetError());
    s->tracklist = s->tracklist->next;
  }
  error_line(s, "no track of the track list could be loaded\n");
  return false;
}

}  // namespace

int race_start(server_state* s) {
  const int players = count_active(s);
  if (s->public_) announce(s, s->server_name, players);
  if (!load_function_map(s)) return 1;

  for (int i = 0; i < max_clients; ++i) place_race(s, i);

  const size_t length =
      build_track(s->packet->data, buffer_room(s), 1, s->tracklist->name,
                  static_cast<uint32_t>(s->tick), static_cast<uint32_t>(s->network_speed));
  for (int i = 0; i < max_clients; ++i) {
    if (s->clients[i].active) send_packet(s, s->clients[i].address, length);
  }
  if (players > 0) s->io.sleep(s->io.context, race_start_delay_ms);
  log_line(s, "go\n");
  return 0;
}

void receive_datagrams(server_state* s) {
  while (receive_packet(s) > 0) handle_datagram(s);
}

void drop_timeouts(server_state* s) {
  for (int i = 0; i < max_clients; ++i) {
    client& c = s->clients[i];
    if (!c.active || static_cast<int64_t>(c.tick) + timeout_ticks >= s->tick) continue;
    log_line(s, "client %d timeout at %d\n", i, s->tick);
    send_packet(s, c.address, build_disconnected(s->packet->data, buffer_room(s)));
    release_client(s, i);
  }
}

void send_positions(server_state* s) {
  for (int i = 0; i < max_clients; ++i) {
    const client& receiver = s->clients[i];
    if (!receiver.active) continue;
    writer w = begin_positions(s->packet->data, buffer_room(s), static_cast<uint32_t>(s->tick));
    for (int j = 0; j < max_clients; ++j) {
      if (j != i && s->clients[j].active) append_positions_car(&w, &s->clients[j].car);
    }
    send_packet(s, receiver.address, end_positions(&w, static_cast<uint32_t>(receiver.tick)));
  }
}

void report_laps(server_state* s) {
  for (int i = 0; i < max_clients; ++i) {
    car& c = s->clients[i].car;
    if (c.lap_state == 1) log_line(s, "client %d : %d laps\n", i, c.laps);
    c.lap_state = 0;
  }
}

bool end_test(const server_state* s) {
  for (const client& c : s->clients) {
    if (c.active && c.car.laps == s->nb_laps) return true;
  }
  return false;
}

bool race_tick(server_state* s) {
  receive_datagrams(s);
  drop_timeouts(s);
  if (s->col) collision_pass(s);
  if (s->tick % s->network_speed == 0) send_positions(s);
  report_laps(s);
  if (end_test(s)) return true;
  s->io.sleep(s->io.context, tick_delay_ms);
  s->tick = next_tick(s->tick);
  return false;
}

void race_finish(server_state* s) {
  writer w = begin_finish(s->packet->data, buffer_room(s));
  uint16_t ranked = 0;
  for (int pass = 0; pass < finish_ranks; ++pass) {
    int32_t best = -1;
    int best_slot = -1;
    for (int i = 0; i < max_clients; ++i) {
      const client& c = s->clients[i];
      if (c.active && score(c.car) > best) {
        best = score(c.car);
        best_slot = i;
      }
    }
    if (best_slot < 0) continue;
    client& c = s->clients[best_slot];
    append_finish_entry(&w, c.pseudo, best, static_cast<uint16_t>(c.car.color));
    c.car.laps = -1;  // out of the later passes
    ++ranked;
    char name[printable_pseudo_size];
    log_line(s, "top %d : %s - %d\n", ranked, printable_pseudo(c.pseudo, name), best);
  }
  const size_t length = end_finish(&w, ranked);
  for (int i = 0; i < max_clients; ++i) {
    if (s->clients[i].active) send_packet(s, s->clients[i].address, length);
  }
  s->io.sleep(s->io.context, finish_delay_ms);
  SDL_FreeSurface(s->fun);
  s->fun = nullptr;
  s->tracklist = s->tracklist->next;
}

int run_race(server_state* s) {
  int status = race_start(s);
  if (status != 0) return status;
  while (!race_tick(s)) {
  }
  race_finish(s);
  return 0;
}

int race_cycle(server_state* s) {
  for (;;) {
    int status = run_race(s);
    if (status != 0) return status;
  }
}
