// One race of a player: the start, the passes with the key log, the
// confirmations, the corrections, the "keys" sent, and the end.
#include <SDL.h>
#include <SDL_image.h>

#include <cerrno>
#include <cstring>

#include "core/image.h"
#include "core/trackcheck.h"
#include "player/player.h"
#include "player/receive.h"

namespace {

void empty_key_log(player_race* race) {
  race->key_count = 0;
  race->key_log[0] = '\0';
}

void apply_positions(player_race* race, const positions_message& m) {
  const uint32_t confirmed = m.player_tick;
  if (confirmed <= race->first_tick) return;
  const uint32_t done = confirmed - race->first_tick;
  // A correct server never confirms ticks we have not logged; if one does,
  // the whole log counts as confirmed.
  if (done >= race->key_count) {
    empty_key_log(race);
  } else {
    race->key_count -= done;
    std::memmove(race->key_log, race->key_log + done, race->key_count + 1);
  }
  const int64_t server_tick = m.server_tick;
  if (static_cast<int64_t>(confirmed) > server_tick + 5)
    race->tick_pause += static_cast<int32_t>(tick_ms);
  if (static_cast<int64_t>(confirmed) < server_tick - 5)
    race->tick_pause -= static_cast<int32_t>(tick_ms);
  if (race->tick_pause < 0) race->tick_pause = 0;
  race->first_tick = confirmed;
}

void apply_collision(player_race* race, const collision_message& m) {
  empty_key_log(race);
  race->first_tick = m.tick;
  race->c.x = m.x;
  race->c.y = m.y;
  race->c.speed = m.speed;
  race->c.angle = m.angle;
}

// A "track" in packet that repeats the one that started the race under way.
bool repeats_race_under_way(const player_state* p, size_t length) {
  track_message m;
  return parse_track(p->packet->data, length, &m) && repeats_race_begun(p, m);
}

// SDL_net's send sets no error text of its own when the system refuses the
// datagram: the line then says what failed, with the system's reason when
// it gave one.
void send_failure_line(player_state* p) {
  const char* sdl = SDL_GetError();
  const IPaddress& to = p->packet->address;
  const uint8_t* host = reinterpret_cast<const uint8_t*>(&to.host);
  const uint8_t* port = reinterpret_cast<const uint8_t*>(&to.port);
  if (sdl != nullptr && sdl[0] != '\0') {
    std::fprintf(p->err, "SDLNet_UDP_Send: %s\n", sdl);
  } else {
    std::fprintf(p->err,
                 "SDLNet_UDP_Send: no \"keys\" could be sent to %d.%d.%d.%d:%d for %zu ticks%s%s\n",
                 host[0], host[1], host[2], host[3], port[0] << 8 | port[1], key_log_timeout,
                 p->race.send_errno != 0 ? ": " : "",
                 p->race.send_errno != 0 ? std::strerror(p->race.send_errno) : "");
  }
  std::fflush(p->err);
}

}  // namespace

bool player_race_begin(player_state* p, uint32_t first_tick) {
  player_race* race = &p->race;
  race->fun = load_image(p->tracklist->function_path);
  if (race->fun == nullptr) {
    std::fprintf(p->err, "IMG_Load: %s\n", IMG_GetError());
    // The list line of the track, with what the track checks find there.
    report_track_problems(p->err, track_list_path, unloadable_track_problems(p->tracklist));
    std::fflush(p->err);
    p->end = player_quit;
    return false;
  }
  if (p->keys.prepare != nullptr) p->keys.prepare(p->keys.context, p->tracklist, race->fun);
  race->c = car_at_start(p->tracklist->start_x, p->tracklist->start_y, p->tracklist->start_angle);
  empty_key_log(race);
  race->first_tick = first_tick;
  race->tick_pause = static_cast<int32_t>(tick_ms);
  race->failing_passes = 0;
  race->send_errno = 0;
  p->raced = p->tracklist;
  p->raced_tick = first_tick;
  return true;
}

bool repeats_race_begun(const player_state* p, const track_message& m) {
  return p->raced != nullptr && m.first_tick == p->raced_tick &&
         std::strlen(p->raced->name) == m.name_length &&
         std::memcmp(p->raced->name, m.name, m.name_length) == 0;
}

void player_race_end(player_state* p) {
  if (p->race.fun != nullptr) SDL_FreeSurface(p->race.fun);
  p->race.fun = nullptr;
}

race_pass_result player_race_pass(player_state* p, message_kind* ended_by) {
  player_race* race = &p->race;

  int keys = 0;
  if (!p->keys.next(p->keys.context, p->tracklist, &race->c, race->fun, &keys)) {
    p->end = player_keys_failed;
    return race_failed;
  }
  if (race->key_count < key_log_capacity) {
    race->key_log[race->key_count++] = key_character(keys);
    race->key_log[race->key_count] = '\0';
  }
  move_car(&race->c, keys, race->fun);
  race->tick_pause = static_cast<int32_t>(tick_ms);

  for (int n = 0; n < max_datagrams_per_pass; ++n) {
    const int got = receive_from_server(p);
    if (got == receive_stranger) continue;  // discarded, keep draining
    if (got != receive_server) break;
    p->silent_ms = 0;
    const size_t length = static_cast<size_t>(p->packet->len);
    const message_kind kind = recognise_message(p->packet->data, length);
    if (kind == message_positions) {
      positions_message m;
      // One shorter than its layout carries nothing usable and is dropped
      // like a lost datagram.
      if (parse_positions(p->packet->data, length, &m)) apply_positions(race, m);
    } else if (kind == message_collision) {
      collision_message m;
      if (parse_collision(p->packet->data, length, &m)) apply_collision(race, m);
    } else if (kind == message_track && repeats_race_under_way(p, length)) {
      continue;  // a second copy of the "track" that started this race
    } else {
      *ended_by = kind;
      return race_ended_by_message;
    }
  }

  if (race->key_count > 0) {
    const size_t length = build_keys(p->packet->data, packet_room(p), race->first_tick,
                                     truncate_coordinate(race->c.x), truncate_coordinate(race->c.y),
                                     race->key_log, race->key_count);
    p->packet->len = static_cast<int>(length);
    if ((race->key_count - 1) % static_cast<size_t>(p->network_speed) == 0) {
      errno = 0;
      if (p->io.send(p->io.context, p->packet->data, length, p->packet->address)) {
        race->failing_passes = 0;
      } else {
        race->send_errno = errno;
        if (race->failing_passes == 0) race->failing_passes = 1;  // lost, as on the way
      }
    }
  }
  // Sends that keep failing for as long as the race waits for a
  // confirmation end the player with the send's error line.
  if (race->failing_passes > 0 && race->failing_passes++ > static_cast<int32_t>(key_log_timeout)) {
    send_failure_line(p);
    p->end = player_send_failed;
    return race_failed;
  }

  return race->key_count > key_log_timeout ? race_timed_out : race_continues;
}
