// The player's machine: the connection, the wait passes between races, the
// "track" that starts a race, and the steps of a race up to the wait again.
#include <cstring>

#include "player/player.h"
#include "player/receive.h"

namespace {

void send_connect(player_state* p) {
  p->since_connect_ms = 0;
  if (!p->server_known || p->connect_length == 0) return;
  p->io.send(p->io.context, p->connect_bytes, p->connect_length, p->packet->address);
}

// A pause taken: it counts towards the silence, and while waiting for a
// race towards the next "connect".
uint32_t pause_for(player_state* p, uint32_t ms) {
  p->silent_ms += ms;
  if (p->stage == player_waiting) p->since_connect_ms += ms;
  return ms;
}

// The end of a race: the map released, then the pause after "finish" or
// the rest of the wait pass that started the race. A player told
// "disconnected", or whose race heard nothing, connects again at once: the
// server may have dropped it, and then answers with the race under way.
uint32_t after_race(player_state* p, message_kind ended_by) {
  player_race_end(p);
  if (ended_by == message_finish) {
    p->raced = nullptr;
    p->stage = player_finish_pause;
    return pause_for(p, finish_pause_ms);
  }
  p->stage = player_waiting;
  if (ended_by == message_disconnected || p->timed_out) send_connect(p);
  return pause_for(p, tick_ms);
}

}  // namespace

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

uint32_t player_step(player_state* p) {
  for (;;) {
    switch (p->stage) {
      case player_waiting: {
        const bool received = receive_from_server(p) == receive_server;
        if (received) p->silent_ms = 0;
        if (!received && p->silent_ms >= p->silence_limit_ms) {
          p->stage = player_over;
          return 0;
        }
        // A new "track" from the server replaces one that ended the last
        // race; any other datagram leaves it waiting, and it starts its race
        // now. A copy of the last race's "track" starts nothing.
        track_message m;
        bool start = false;
        bool dropped = false;
        if (received) {
          const size_t length = static_cast<size_t>(p->packet->len);
          track_message fresh;
          const message_kind kind = recognise_message(p->packet->data, length);
          if (kind == message_track && parse_track(p->packet->data, length, &fresh) &&
              !repeats_race_begun(p, fresh)) {
            p->track_waiting = false;
            m = fresh;
            start = true;
          }
          dropped = kind == message_disconnected;
        }
        if (!start && p->track_waiting) {
          m = p->next_track;
          start = true;
        }
        if (start) {
          player_handle_track(p, m);
          if (p->stage == player_over) return 0;
          continue;  // the race's first step belongs to this pass
        }
        // No race to run: ask again, until a "track" answers.
        if (dropped || p->since_connect_ms >= connect_resend_ms) send_connect(p);
        return pause_for(p, tick_ms);
      }

      case player_racing: {
        if (p->countdown_left > 0) {
          --p->countdown_left;
          return pause_for(p, countdown_step_ms);
        }
        if (p->timed_out) {
          std::fprintf(p->err, "timeout !\n");
          std::fflush(p->err);
          return after_race(p, message_keys);
        }
        message_kind ended_by = message_unknown;
        switch (player_race_pass(p, &ended_by)) {
          case race_continues:
            return pause_for(p, static_cast<uint32_t>(p->race.tick_pause));
          case race_timed_out:
            p->timed_out = true;
            return pause_for(p, static_cast<uint32_t>(p->race.tick_pause));
          case race_ended_by_message:
            if (ended_by == message_track) {
              const size_t length = static_cast<size_t>(p->packet->len);
              p->track_waiting = parse_track(p->packet->data, length, &p->next_track);
              if (p->track_waiting) {
                // Its own copy of the name: later datagrams overwrite packet.
                std::memcpy(p->next_track_name, p->next_track.name, p->next_track.name_length);
                p->next_track_name[p->next_track.name_length] = 0;
                p->next_track.name = p->next_track_name;
              }
            }
            return after_race(p, ended_by);
          case race_failed:
            player_race_end(p);
            p->stage = player_over;
            return 0;
        }
        return 0;
      }

      case player_finish_pause:
        p->stage = player_waiting;
        return pause_for(p, tick_ms);

      case player_over:
        return 0;
    }
  }
}

void player_close(player_state* p) { player_race_end(p); }
