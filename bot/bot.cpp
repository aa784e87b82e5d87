/*
 * Runs a UDP racing bot from start-up to exit status. rallox_init has to succeed before
 * rallox_connect, which announces the bot and stays in bot_wait_loop until a track message leads
 * through handle_track to rallox_launch and its repeated passes. A pass picks keys, moves the car
 * locally, applies the server's corrections and sends the unconfirmed keys. One packet buffer
 * serves incoming and outgoing messages, so the message that ends a race stays there for the
 * callers to inspect. Fatal failures set bot->end, which the loops poll through bot_stopping.
 */
#include "bot/bot.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/protocol.h"

volatile std::sig_atomic_t bot_stop_requested = 0;

namespace {

const uint32_t tick_ms = 7;
const uint32_t countdown_step_ms = 1000;
const int countdown_steps = 5;
const uint32_t finish_pause_ms = 5000;
// Long sleeps are cut into slices so that a stop request is noticed quickly.
const uint32_t sleep_slice_ms = 10;

void on_signal(int) { bot_stop_requested = 1; }

// Sleeps in steps of at most 10 ms and drops the rest once a stop is requested: 25 ms runs as 10,
// 10 and 5.
void sliced_sleep(void*, uint32_t ms) {
  while (ms > 0 && !bot_stop_requested) {
    const uint32_t step = ms < sleep_slice_ms ? ms : sleep_slice_ms;
    SDL_Delay(step);
    ms -= step;
  }
}

bool same_address(const IPaddress& a, const IPaddress& b) {
  return a.host == b.host && a.port == b.port;
}

size_t packet_room(const bot_state* bot) {
  const size_t maxlen = bot->packet->maxlen < 0 ? 0 : static_cast<size_t>(bot->packet->maxlen);
  return maxlen < bot_packet_capacity ? maxlen : bot_packet_capacity;
}

// Receives one datagram; only one from the server's address reaches packet.
// Returns 1 when packet now holds it, 2 when a stranger's datagram was
// discarded, 0 when nothing was waiting, -1 when the receive failed.
int receive_from_server(bot_state* bot) {
  size_t length = 0;
  IPaddress sender{};
  // The datagram lands in inbox first, so a stranger's leaves packet, and the message still held
  // there, untouched.
  const int got = bot->io.receive(bot->io.context, bot->inbox, sizeof bot->inbox, &length, &sender);
  if (got != 1) return got;
  if (!bot->server_known || !same_address(sender, bot->packet->address)) return 2;
  const size_t room = packet_room(bot);
  if (length > room) length = room;
  std::memcpy(bot->packet->data, bot->inbox, length);
  bot->packet->len = static_cast<int>(length);
  return 1;
}

message_kind packet_kind(const bot_state* bot) {
  return recognise_message(bot->packet->data, static_cast<size_t>(bot->packet->len));
}

int32_t draw(bot_state* bot) { return bot->random.next(bot->random.context); }

void empty_key_log(bot_race* race) {
  race->key_count = 0;
  race->key_log[0] = '\0';
}

void apply_positions(bot_race* race, const positions_message& m) {
  const uint32_t confirmed = m.player_tick;
  // Late or duplicate confirmations stop here; for an older tick the unsigned subtraction below
  // would wrap to a huge count and empty the log.
  if (confirmed <= race->first_tick) return;
  const uint32_t done = confirmed - race->first_tick;
  // A correct server never confirms ticks we have not logged; if one does,
  // the whole log counts as confirmed.
  if (done >= race->key_count) {
    empty_key_log(race);
  } else {
    race->key_count -= done;
    // The extra byte moves the terminator too. With first_tick 100, 10 keys logged and tick 104
    // confirmed, 4 keys go, 6 stay and 7 bytes move.
    std::memmove(race->key_log, race->key_log + done, race->key_count + 1);
  }
  // More than 5 ticks ahead of the server the pause grows, more than 5 behind it shrinks:
  // confirmed 110 against server tick 100 turns 7 ms into 14. The 64-bit type keeps the
  // subtraction from wrapping near tick 0.
  const int64_t server_tick = m.server_tick;
  if (static_cast<int64_t>(confirmed) > server_tick + 5) race->tick_pause += 7;
  if (static_cast<int64_t>(confirmed) < server_tick - 5) race->tick_pause -= 7;
  // The pause is later cast to unsigned, where a negative value would become an enormous sleep.
  if (race->tick_pause < 0) race->tick_pause = 0;
  race->first_tick = confirmed;
}

// The server's car state replaces the local one as of m.tick, so the keys logged so far no longer
// apply and the log restarts empty from that tick.
void apply_collision(bot_race* race, const collision_message& m) {
  empty_key_log(race);
  race->first_tick = m.tick;
  race->c.x = m.x;
  race->c.y = m.y;
  race->c.speed = m.speed;
  race->c.angle = m.angle;
}

}  // namespace

void bot_state_init(bot_state* bot) {
  *bot = bot_state{};
  bot->network_speed = 1;
  bot->io = udp_datagram_io(&bot->udpsock);
  bot->io.sleep = sliced_sleep;
  bot->out = stdout;
  bot->err = stderr;
  bot->random = c_library_random();
  bot->end = bot_running;
}

bool bot_stopping(const bot_state* bot) { return bot->end != bot_running || bot_stop_requested; }

int rallox_exit(bot_state* bot) {
  // The driver's and the sender's failures end the program at once, as a
  // plain exit with their own status.
  if (bot->end == bot_unknown_checkpoints) return 1;
  if (bot->end == bot_send_failed) return 2;
  std::fprintf(bot->out, "quit\n");
  std::fflush(bot->out);
  SDLNet_Quit();
  SDL_Quit();
  return 0;
}

void rallox_init(bot_state* bot) {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  if (rallox_get_tracks(&bot->tracklist) == 0) {
    bot->end = bot_quit;
    return;
  }

  std::snprintf(bot->config.pseudo, sizeof bot->config.pseudo, "\"%s\" bot(%d)", bot_name(),
                bot->aleas);
  bot->config.color = draw(bot) % 16;

  if (SDL_Init(0) < 0) {
    std::fprintf(bot->err, "could not initialize SDL : %s\n", SDL_GetError());
    bot->end = bot_quit;
    return;
  }
  std::atexit(SDL_Quit);
  if (SDLNet_Init() < 0) {
    std::fprintf(bot->err, "could not initialize SDLNet : %s\n", SDL_GetError());
    bot->end = bot_quit;
    return;
  }
  bot->packet = SDLNet_AllocPacket(static_cast<int>(bot_packet_capacity));
  if (bot->packet == nullptr) {
    std::fprintf(bot->err, "SDLNet_AllocPacket: %s\n", SDL_GetError());
    bot->end = bot_quit;
  }
}

void rallox_connect(bot_state* bot, const char* host, uint16_t port) {
  bot->udpsock = SDLNet_UDP_Open(0);
  if (bot->udpsock == nullptr) {
    std::fprintf(bot->err, "SDLNet_UDP_Open: %s\n", SDL_GetError());
    bot->end = bot_quit;
    return;
  }
  // An unresolved host is not reported: the bot hears nothing and leaves
  // through the wait loop's limit. Nothing is sent to the placeholder
  // address SDL_net leaves behind (it is the broadcast address).
  bot->server_known = SDLNet_ResolveHost(&bot->packet->address, host, port) == 0;

  // Built even when the host is unresolved, because the wait loop classifies whatever packet
  // holds, whether or not a datagram has arrived.
  bot->packet->len =
      static_cast<int>(build_connect(bot->packet->data, packet_room(bot), bot->config.pseudo,
                                     static_cast<uint16_t>(bot->config.color)));
  if (bot->server_known)
    bot->io.send(bot->io.context, bot->packet->data, static_cast<size_t>(bot->packet->len),
                 bot->packet->address);

  bot_wait_loop(bot);

  SDLNet_UDP_Close(bot->udpsock);
  bot->udpsock = nullptr;
}

void bot_wait_loop(bot_state* bot) {
  int passes = 0;
  while (!bot_stopping(bot)) {
    const bool received = receive_from_server(bot) == 1;
    // The limit applies only to a pass that got nothing, so a datagram arriving at the last moment
    // is still looked at. A failed receive counts as nothing.
    if (!received && passes >= wait_loop_passes) break;
    // Without a new datagram this looks again at what packet held: a race
    // ended by a new "track" starts that race here.
    if (packet_kind(bot) == message_track) {
      track_message m;
      if (parse_track(bot->packet->data, static_cast<size_t>(bot->packet->len), &m)) {
        handle_track(bot);
        if (bot_stopping(bot)) break;
        passes = 0;
      }
    }
    bot->io.sleep(bot->io.context, tick_ms);
    ++passes;
  }
}

void handle_track(bot_state* bot) {
  track_message m;
  if (!parse_track(bot->packet->data, static_cast<size_t>(bot->packet->len), &m)) return;
  std::fprintf(bot->out, "server asked for track : %s\n", m.name);
  std::fflush(bot->out);

  // The walk starts at the previous race's track, so a server playing its
  // list in ring order is found in one step.
  track* const start = bot->tracklist;
  track* t = start;
  bool found = false;
  do {
    // Comparing lengths first keeps a name that is merely a prefix from matching, and memcmp from
    // reading past the end of t->name.
    if (std::strlen(t->name) == m.name_length && std::memcmp(t->name, m.name, m.name_length) == 0) {
      found = true;
      break;
    }
    t = t->next;
  } while (t != start);
  if (!found) {
    std::fprintf(bot->err, "unknown track : %s\n", m.name);
    bot->end = bot_quit;
    return;
  }
  bot->tracklist = t;

  const int32_t speed = static_cast<int32_t>(m.network_speed);
  // bot_race_pass uses this as a divisor, so it must be at least 1.
  bot->network_speed = speed < 1 ? 1 : speed;

  rallox_launch(bot, m.first_tick, m.start);

  // The message that ended the race is still in packet, which tells a finish from a new track; the
  // latter is taken up without this pause.
  if (!bot_stopping(bot) && packet_kind(bot) == message_finish)
    bot->io.sleep(bot->io.context, finish_pause_ms);
}

bool bot_race_begin(bot_state* bot, uint32_t first_tick) {
  bot_race* race = &bot->race;
  race->fun = IMG_Load(bot->tracklist->function_path);
  if (race->fun == nullptr) {
    std::fprintf(bot->err, "IMG_Load: %s\n", IMG_GetError());
    bot->end = bot_quit;
    return false;
  }
  race->c = car{};
  race->c.x = race->c.old_x = static_cast<float>(bot->tracklist->start_x);
  race->c.y = race->c.old_y = static_cast<float>(bot->tracklist->start_y);
  race->c.angle = start_angle_radians(bot->tracklist->start_angle);
  race->c.w = race->c.h = car_size;
  empty_key_log(race);
  race->first_tick = first_tick;
  race->tick_pause = static_cast<int32_t>(tick_ms);
  return true;
}

void bot_race_end(bot_state* bot) {
  if (bot->race.fun != nullptr) SDL_FreeSurface(bot->race.fun);
  bot->race.fun = nullptr;
}

// Plays one tick. The key is logged and the car moved before the socket is drained, so corrections
// meet a log and a car that already include this tick.
race_pass_result bot_race_pass(bot_state* bot) {
  bot_race* race = &bot->race;

  int accelerate = 0, brake = 0, left = 0, right = 0;
  if (!bot_ia(&bot->driver, bot->tracklist->name, &race->c, race->fun, &accelerate, &brake, &left,
              &right)) {
    std::fprintf(bot->err, "Unknown track: %s\n", bot->tracklist->name);
    bot->end = bot_unknown_checkpoints;
    return race_failed;
  }
  // Testing aleas first avoids a division by zero and spends no draw when random moves are off.
  // With 1, each pass is random, since any number % 1 is 0.
  if (bot->aleas != 0 && draw(bot) % bot->aleas == 0) {
    accelerate = draw(bot) % 2;
    left = draw(bot) % 2;
    right = draw(bot) % 2;
    brake = draw(bot) % 2;
  }
  const int keys = compose_keys(accelerate, brake, left, right);
  if (race->key_count < key_log_capacity) {
    race->key_log[race->key_count++] = key_character(keys);
    race->key_log[race->key_count] = '\0';
  }
  move_car(&race->c, keys, race->fun);
  race->tick_pause = static_cast<int32_t>(tick_ms);

  for (;;) {
    const int got = receive_from_server(bot);
    if (got == 2) continue;  // a stranger's datagram: discarded, keep draining
    if (got != 1) break;
    const size_t length = static_cast<size_t>(bot->packet->len);
    const message_kind kind = packet_kind(bot);
    if (kind == message_positions) {
      positions_message m;
      // One shorter than its layout carries nothing usable and is dropped
      // like a lost datagram.
      if (parse_positions(bot->packet->data, length, &m)) apply_positions(race, m);
    } else if (kind == message_collision) {
      collision_message m;
      if (parse_collision(bot->packet->data, length, &m)) apply_collision(race, m);
    } else {
      // Leaving before build_keys matters: it would overwrite the message that handle_track and
      // bot_wait_loop examine next.
      return race_ended_by_message;
    }
  }

  if (race->key_count > 0) {
    // The whole unconfirmed log goes out each time, so a later datagram makes up for a lost one.
    const size_t length = build_keys(bot->packet->data, packet_room(bot), race->first_tick,
                                     truncate_coordinate(race->c.x), truncate_coordinate(race->c.y),
                                     race->key_log, race->key_count);
    bot->packet->len = static_cast<int>(length);
    // With network_speed 3 and no confirmations coming in, sends happen at 1, 4 and 7 logged keys.
    if ((race->key_count - 1) % static_cast<size_t>(bot->network_speed) == 0) {
      if (!bot->io.send(bot->io.context, bot->packet->data, length, bot->packet->address)) {
        std::fprintf(bot->err, "SDLNet_UDP_Send: %s\n", SDL_GetError());
        bot->end = bot_send_failed;
        return race_failed;
      }
    }
  }

  bot->io.sleep(bot->io.context, static_cast<uint32_t>(race->tick_pause));

  // The log shrinks only when the server confirms or corrects, so a long one means it has gone
  // quiet. bot->end stays unchanged, and the bot returns to waiting for a track.
  if (race->key_count > key_log_timeout) {
    std::fprintf(bot->err, "timeout !\n");
    return race_timed_out;
  }
  return race_continues;
}

// A nonzero start waits out 5 steps of 1000 ms; zero goes straight to the first pass. Once
// bot_race_begin has succeeded, the way out leads through bot_race_end, which frees the image.
void rallox_launch(bot_state* bot, uint32_t first_tick, uint8_t start) {
  if (!bot_race_begin(bot, first_tick)) return;
  if (start != 0)
    for (int i = 0; i < countdown_steps && !bot_stopping(bot); ++i)
      bot->io.sleep(bot->io.context, countdown_step_ms);
  while (!bot_stopping(bot) && bot_race_pass(bot) == race_continues) {
  }
  bot_race_end(bot);
}
