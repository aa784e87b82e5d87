// The player's handling of received datagrams, in its wait loop between
// races and in its race loop, from the server's address and from strangers.
// The bot's ring holds two tracks of the checkpoint table on a small open
// map; sends are checked, sleeps take no time.
//
// Input: records (fuzz.h). A record's control byte: bit 0 set sends it from
// a stranger, bits 1-7 the number of empty receives before it arrives (the
// loops' passes in between).
#include <SDL.h>
#include <SDL_net.h>

#include <cstring>

#include "bot/bot.h"
#include "fuzz/fuzz.h"
#include "protocol/protocol.h"

namespace {

// After the input is used up, the bot gets this many empty receives before
// it is asked to stop: enough for a race to time out and the wait loop to
// reach its limit only when the input left them close to it.
constexpr int passes_after_input = 40;

struct world {
  bot_state bot;
  UDPpacket* packet;
  track tracks[2];
  record_cursor cursor;
  datagram_record pending;
  bool has_pending;
  int gap;
  int empty_after_input;
  IPaddress server;
  IPaddress stranger;
  FILE* out;  // the bot's event lines, not wanted here
};

world* w = nullptr;

int feed_receive(void*, uint8_t* buffer, size_t capacity, size_t* length, IPaddress* sender) {
  if (!w->has_pending) {
    w->has_pending = next_record(&w->cursor, &w->pending);
    if (w->has_pending) w->gap = w->pending.control >> 1;
  }
  if (!w->has_pending) {
    if (++w->empty_after_input > passes_after_input) w->bot.player.end = player_quit;
    return 0;
  }
  if (w->gap > 0) {
    --w->gap;
    return 0;
  }
  w->has_pending = false;
  const size_t n = w->pending.size < capacity ? w->pending.size : capacity;
  if (n > 0) std::memcpy(buffer, w->pending.data, n);
  *length = n;
  *sender = w->pending.control & 1 ? w->stranger : w->server;
  return 1;
}

bool checked_send(void*, const uint8_t* data, size_t length, const IPaddress& to) {
  FUZZ_CHECK(same_address(to, w->server));
  FUZZ_CHECK(length > 0 && length <= bot_packet_capacity);
  // During a race the bot sends only "keys": its whole unconfirmed log from
  // its first tick, never more than the time-out's worth.
  keys_message m;
  FUZZ_CHECK(parse_keys(data, length, &m));
  FUZZ_CHECK(length == keys_size(m.key_count));
  FUZZ_CHECK(m.key_count >= 1 && m.key_count <= key_log_timeout + 1);
  FUZZ_CHECK(m.first_tick == w->bot.player.race.first_tick);
  for (size_t k = 0; k < m.key_count; ++k) FUZZ_CHECK(m.keys[k] >= 'A' && m.keys[k] <= 'P');
  return true;
}

// Between two steps, where the bot's main sleeps.
void check_pause() {
  const player_race& race = w->bot.player.race;
  FUZZ_CHECK(race.key_count <= key_log_timeout + 1);
  FUZZ_CHECK(race.key_log[race.key_count] == 0);
  FUZZ_CHECK(race.tick_pause >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SDL_Init(0);
  w = new world();
  w->packet = SDLNet_AllocPacket(static_cast<int>(bot_packet_capacity));
  w->out = std::fopen("/dev/null", "w");
  FUZZ_CHECK(w->packet != nullptr && w->out != nullptr);
  static char names[2][8] = {"first", "simple"};
  link_open_ground_pair(w->tracks, names[0], names[1], 0);
  SDLNet_Write32(0x7f000001u, &w->server.host);
  SDLNet_Write16(3600, &w->server.port);
  SDLNet_Write32(0x7f000001u, &w->stranger.host);
  SDLNet_Write16(3601, &w->stranger.port);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bot_state* bot = &w->bot;
  bot_state_init(bot);
  player_state* p = &bot->player;
  p->io = datagram_io{feed_receive, checked_send, nullptr, nullptr};
  p->out = w->out;
  p->tracklist = &w->tracks[0];
  p->packet = w->packet;
  p->packet->address = w->server;
  p->packet->len = 0;
  p->server_known = true;
  std::snprintf(bot->config.pseudo, sizeof bot->config.pseudo, "\"%s\" bot(%d)", bot_name(), 0);
  w->cursor = make_record_cursor(data, size);
  w->has_pending = false;
  w->gap = 0;
  w->empty_after_input = 0;

  // The bot's main loop, without the pauses.
  while (!bot_stopping(bot)) {
    player_step(p);
    if (bot_stopping(bot)) break;
    check_pause();
  }
  player_close(p);
  return 0;
}
