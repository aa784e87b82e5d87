#include <SDL_image.h>

#include <cstdio>
#include <cstring>

#include "core/image.h"
#include "core/trackcheck.h"
#include "server/server.h"

namespace {

int ring_length(const track* head) {
  int n = 1;
  for (const track* t = head->next; t && t != head; t = t->next) ++n;
  return n;
}

int32_t score(const car& c) { return c.laps * 32 + c.sector; }

// Names the list line of a track, with what the track checks find there:
// why it cannot be raced (no map), or what is odd about one that can
// (tracks made in memory have no list line).
void name_list_line(server_state* s, const track* t, SDL_Surface* fun) {
  if (t->list_line <= 0) return;
  const std::vector<track_problem> problems =
      fun ? check_track_files(t, fun, false) : unloadable_track_problems(t);
  for (const track_problem& p : problems)
    error_line(s, "%s\n", problem_line(track_list_path, p).c_str());
}

// Loads the function map of the current track. A map that fails to load or
// is too large is reported and its track skipped; after a whole turn of the
// ring without a map there is nothing to race on.
bool load_function_map(server_state* s) {
  const int tracks = ring_length(s->tracklist);
  for (int attempt = 0; attempt < tracks; ++attempt) {
    const track* t = s->tracklist;
    log_line(s, "loading track \"%s\"\n", t->name);
    // Only the function map: the server never reads the picture.
    bool refused = false;
    s->fun = s->load_map ? s->load_map(s->load_map_context, t, &refused)
                         : load_image(t->function_path, &refused);
    if (s->fun) {
      // A track that loads is raced; what is odd about it is said.
      name_list_line(s, t, s->fun);
      return true;
    }
    if (refused) {
      error_line(s, "%s\n", IMG_GetError());
    } else {
      error_line(s, "IMG_Load: %s\n", IMG_GetError());
    }
    name_list_line(s, t, nullptr);
    s->tracklist = s->tracklist->next;
  }
  error_line(s, "no track of the track list could be loaded\n");
  return false;
}

}  // namespace

// What waited in the socket through the pause after a race was all sent
// before the next race's "track". Its "keys" belong to the race before (a
// player whose "finish" was lost drives on, and its last keys start at the
// tick the new race starts at, so they would be replayed on the car just
// placed at the next race start): they are dropped. Everything else is
// handled as a tick would; a player that joins here gets the next race's
// own "track".
void handle_waiting_datagrams(server_state* s) {
  s->race_starting = true;
  for (int n = 0; n < max_datagrams_per_tick && receive_packet(s) > 0; ++n) {
    if (recognise_message(s->packet->data, received_size(s)) != message_keys) handle_datagram(s);
  }
  s->race_starting = false;
}

int race_start(server_state* s) {
  const int players = count_active(s);
  count(s->figures.races_started);
  if (s->public_) announce(s, s->server_name, players);
  if (!load_function_map(s)) return 1;

  for (int i = 0; i < max_clients; ++i) place_race(s, i);
  recording_race_start(s, server_race_start);

  const size_t length =
      build_track(s->packet->data, buffer_room(s), 1, s->tracklist->name,
                  static_cast<uint32_t>(s->tick), static_cast<uint32_t>(s->network_speed));
  for (int i = 0; i < max_clients; ++i) {
    if (s->clients[i].active) send_packet(s, s->clients[i].address, length);
  }
  return 0;
}

// At most max_datagrams_per_tick: under a flood the rest wait in the
// socket, and the tick, with its positions and timeouts, goes on.
void receive_datagrams(server_state* s) {
  s->stranger_replies = 0;
  int n = 0;
  for (; n < max_datagrams_per_tick && receive_packet(s) > 0; ++n) handle_datagram(s);
  if (n == max_datagrams_per_tick) count(s->figures.receive_budget_ticks);
}

void drop_timeouts(server_state* s) {
  for (int i = 0; i < max_clients; ++i) {
    client& c = s->clients[i];
    // Silent, or sending only keys that are corrected: the clock is set to
    // the server tick by each correction, the last keys in sync are not.
    if (!c.active || (ticks_after(s->tick, c.tick) <= timeout_ticks &&
                      ticks_after(s->tick, c.heard_tick) <= timeout_ticks)) {
      continue;
    }
    log_line(s, "client %d timeout at %d\n", i, s->tick);
    count(s->figures.timeouts);
    send_packet(s, c.address, build_disconnected(s->packet->data, buffer_room(s)));
    release_client(s, i);
    recording_timeout(s, i);
  }
}

// Every active car's entry is encoded once a tick, in slot order; each
// receiver's message is the run of entries before its own car and the run
// after it. From one receiver to the next only the entries of the slots
// between the two move, one place on: the packet keeps the message of the
// last receiver and they are written over it, each entry once a tick.
void send_positions(server_state* s) {
  uint8_t entries[max_clients * positions_entry_size];
  size_t entry_start[max_clients + 1];  // where slot j's entry begins (its end when inactive)
  writer all = make_writer(entries, sizeof entries);
  for (int j = 0; j < max_clients; ++j) {
    entry_start[j] = all.pos;
    if (s->clients[j].active) append_positions_car(&all, &s->clients[j].car);
  }
  entry_start[max_clients] = all.pos;
  const bool checked = recording_positions(s, entries, entry_start);

  writer w = make_writer(s->packet->data, 0);
  int last = -1;  // the receiver whose message the packet holds
  for (int i = 0; i < max_clients; ++i) {
    const client& receiver = s->clients[i];
    // None to a player that has never had keys replayed in sync: a real
    // player sends them from its first tick, and a forged address, whose
    // keys are blind, gets no stream.
    if (!receiver.active || !receiver.raced) continue;
    const size_t own = entry_start[i + 1] - entry_start[i];
    if (last >= 0 && !w.failed && own == entry_start[last + 1] - entry_start[last]) {
      std::memcpy(s->packet->data + positions_header_size + entry_start[last],
                  entries + entry_start[last], entry_start[i] - entry_start[last]);
    } else {
      w = begin_positions(s->packet->data, buffer_room(s), static_cast<uint32_t>(s->tick));
      write_bytes(&w, entries, entry_start[i]);
      write_bytes(&w, entries + entry_start[i + 1], all.pos - entry_start[i + 1]);
    }
    last = i;
    const size_t length = end_positions(&w, static_cast<uint32_t>(receiver.tick));
    if (!checked) {
      send_packet(s, receiver.address, length);
    } else if (length > 0) {
      recording_positions_sent(s, i, s->packet->data, length);
      transmit_packet(s, receiver.address, length);
    }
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
  end_log_folds(s, false);
  receive_datagrams(s);
  drop_timeouts(s);
  if (s->col) collision_pass(s);
  if (s->tick % s->network_speed == 0) send_positions(s);
  report_laps(s);
  recording_tick(s);
  flush_sends(s);
  count_tick(s);
  if (end_test(s)) return true;
  s->tick = next_tick(s->tick);
  return false;
}

void race_finish(server_state* s) {
  writer w = begin_finish(s->packet->data, buffer_room(s));
  uint16_t ranked = 0;
  int ranked_slots[finish_ranks];
  int32_t ranked_scores[finish_ranks];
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
    ranked_slots[ranked] = best_slot;
    ranked_scores[ranked] = best;
    ++ranked;
    char name[printable_pseudo_size];
    log_line(s, "top %d : %s - %d\n", ranked, printable_pseudo(c.pseudo, name), best);
  }
  const size_t length = end_finish(&w, ranked);
  for (int i = 0; i < max_clients; ++i) {
    if (s->clients[i].active) send_packet(s, s->clients[i].address, length);
  }
  recording_finish(s, ranked_slots, ranked_scores, ranked);
  count(s->figures.races_finished);
  SDL_FreeSurface(s->fun);
  s->fun = nullptr;
  s->tracklist = s->tracklist->next;
}

bool stopping(const server_state* s) { return s->stop && *s->stop; }

void stop_server(server_state* s) {
  for (int i = 0; i < max_clients; ++i) {
    if (!s->clients[i].active) continue;
    send_packet(s, s->clients[i].address, build_disconnected(s->packet->data, buffer_room(s)));
    release_client(s, i);
  }
  end_heartbeat(s);
  log_line(s, "stopped at %d\n", s->tick);
  end_log_folds(s, true);
  recording_stopped(s);
}

namespace {

uint64_t pause_for(server_state* s, server_stage stage, uint64_t now, uint32_t ms) {
  s->stage = stage;
  s->due_ms = now + ms;
  return s->due_ms;
}

uint64_t end_cycle(server_state* s, uint64_t now, int status) {
  s->stage = server_over;
  s->status = status;
  return now;
}

// What is due at `now`: see server_step.
uint64_t step(server_state* s, uint64_t now) {
  recording_step(s, now);
  s->now_ms = now;
  for (;;) {
    if (s->stage == server_over) return now;
    const bool due = now >= s->due_ms || stopping(s);
    switch (s->stage) {
      case server_race_start: {
        if (stopping(s)) {
          stop_server(s);
          return end_cycle(s, now, 0);
        }
        const int status = race_start(s);
        if (status != 0) return end_cycle(s, now, status);
        // The players count down meanwhile; with nobody connected the race
        // starts at once.
        if (count_active(s) > 0) return pause_for(s, server_start_pause, now, race_start_delay_ms);
        s->stage = server_start_pause;
        s->due_ms = now;
        continue;
      }
      case server_start_pause:
        if (!due) return s->due_ms;
        log_line(s, "go\n");
        s->stage = server_racing;
        s->due_ms = now;
        continue;
      case server_racing:
        if (stopping(s)) {
          // The race ends without a finish.
          stop_server(s);
          return end_cycle(s, now, 0);
        }
        if (!due) return s->due_ms;
        heartbeat_step(s);
        if (!race_tick(s)) return pause_for(s, server_racing, now, tick_delay_ms);
        race_finish(s);
        return pause_for(s, server_finish_pause, now, finish_delay_ms);
      case server_finish_pause:
        if (!due) return s->due_ms;
        handle_waiting_datagrams(s);
        // The next race starts in the next step, due at once: one race a
        // call for whoever steps race by race.
        s->stage = server_race_start;
        s->due_ms = now;
        return now;
      case server_over:
        return now;
    }
  }
}

}  // namespace

uint64_t server_step(server_state* s, uint64_t now) {
  const uint64_t next = step(s, now);
  // Whatever the step sent goes out before the caller pauses.
  flush_sends(s);
  return next;
}
