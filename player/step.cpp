// The player's machine: the wait passes between races, the steps of a race
// and the pauses between them, up to the wait again.
#include <cstring>

#include "player/player.h"
#include "player/receive.h"

namespace {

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
