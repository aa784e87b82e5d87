// The server's handling of received datagrams, inside whole ticks of a race
// whose table is full of players with the longest names, with the server
// tick started either far from or just before the 32-bit wrap. Races end,
// are ranked and start again as the input drives them.
//
// Input: one byte of settings, then records (fuzz.h). A record's control
// byte: bits 0-5 the sender (0-31 the players' addresses, 32-63 strangers),
// bit 7 set runs ticks after the datagram is queued, 16 of them with bit 6
// set and one otherwise. The settings byte: bit 0 the tick near the wrap,
// bits 1-2 network_speed - 1, bits 3-4 nb_laps, bit 5 col, bit 6 a table of
// players silent for 480 ticks already.
#include <SDL_net.h>
#include <unistd.h>

#include <cstring>

#include "fuzz/fuzz.h"
#include "protocol/protocol.h"
#include "server/server.h"

namespace {

constexpr int queue_capacity = 64;
constexpr int32_t far_tick = 1000;
constexpr int32_t wrap_tick = INT32_MAX - 40;
constexpr int32_t silent_ticks = 480;

struct world {
  server_state s;
  track tracks[2];
  datagram_record queue[queue_capacity];
  IPaddress queue_from[queue_capacity];
  int queued = 0;
  int next = 0;
  // Sends since the last receive, while the tick drains the socket: one
  // datagram received may bring at most two sent (a "connect" to a full
  // table: "disconnected" to the player it displaces, "track" to the new).
  bool receiving = false;
  int sends_since_receive = 0;
  uint64_t sends = 0;
};

world* w = nullptr;

IPaddress sender_address(uint8_t control) {
  const int who = control & 63;
  IPaddress a;
  SDLNet_Write32(who < 32 ? 0x7f000001u : 0x7f000002u, &a.host);
  SDLNet_Write16(static_cast<uint16_t>(who < 32 ? 5000 + who : 6000 + who), &a.port);
  return a;
}

void check_no_amplification() {
  FUZZ_CHECK(w->sends_since_receive <= 2);
  w->sends_since_receive = 0;
}

int queue_receive(void*, uint8_t* buffer, size_t capacity, size_t* length, IPaddress* sender) {
  if (w->receiving) check_no_amplification();
  w->receiving = true;
  if (w->next >= w->queued) {
    w->receiving = false;
    w->queued = w->next = 0;
    return 0;
  }
  const datagram_record& r = w->queue[w->next];
  const size_t n = r.size < capacity ? r.size : capacity;
  if (n > 0) std::memcpy(buffer, r.data, n);
  *length = n;
  *sender = w->queue_from[w->next];
  ++w->next;
  return 1;
}

bool checked_send(void*, const uint8_t* data, size_t length, const IPaddress&) {
  FUZZ_CHECK(length > 0);
  FUZZ_CHECK(length <= packet_capacity);
  FUZZ_CHECK(recognise_message(data, length) != message_unknown);
  ++w->sends;
  ++w->sends_since_receive;
  return true;
}

void check_table(const server_state* s) {
  for (int i = 0; i < max_clients; ++i) {
    const client& c = s->clients[i];
    FUZZ_CHECK(std::memchr(c.pseudo, 0, sizeof c.pseudo) != nullptr);
    if (!c.active) continue;
    FUZZ_CHECK(lookup(s, c.address) == i);  // one slot per address
    // No player stays more than the time-out behind the server tick (the
    // tick may have moved on by one since the time-outs were checked),
    // counted across the wrap of the 32-bit tick.
    const int32_t behind =
        static_cast<int32_t>(static_cast<uint32_t>(s->tick) - static_cast<uint32_t>(c.tick));
    FUZZ_CHECK(behind <= timeout_ticks + 1);
  }
}

void run_ticks(int count) {
  server_state* s = &w->s;
  for (int i = 0; i < count; ++i) {
    w->sends_since_receive = 0;
    const bool over = race_tick(s);
    w->receiving = false;
    check_table(s);
    if (over) {
      race_finish(s);
      handle_waiting_datagrams(s);
      FUZZ_CHECK(race_start(s) == 0);
      check_table(s);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SDL_Init(0);
  w = new world();
  static char names[2][8] = {"alpha", "beta"};
  link_open_ground_pair(w->tracks, names[0], names[1], 20);
  init_server_state(&w->s);
  w->s.packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
  w->s.log = std::fopen("/dev/null", "w");
  w->s.errors = std::fopen("/dev/null", "w");
  FUZZ_CHECK(w->s.packet && w->s.log && w->s.errors);
  // The car masks of the track pack's car, so that the collision pass runs
  // when the settings turn collisions on.
  char cwd[4096];
  FUZZ_CHECK(getcwd(cwd, sizeof cwd) != nullptr);
  FUZZ_CHECK(chdir(RALLOX_SOURCE_DIR "/data") == 0);
  rallox_generate_cars(&w->s);
  FUZZ_CHECK(chdir(cwd) == 0);
  FUZZ_CHECK(w->s.cars[0] != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  server_state* s = &w->s;
  // A fresh server on the first track: settings from the first byte.
  std::memset(s->clients, 0, sizeof s->clients);
  if (s->fun) SDL_FreeSurface(s->fun);
  s->fun = nullptr;
  s->tracklist = &w->tracks[0];
  s->tick = data[0] & 1 ? wrap_tick : far_tick;
  s->network_speed = 1 + (data[0] >> 1 & 3);
  s->nb_laps = data[0] >> 3 & 3;
  s->col = data[0] >> 5 & 1;
  s->io = datagram_io{queue_receive, checked_send, nullptr, nullptr};
  w->queued = w->next = 0;
  FUZZ_CHECK(race_start(s) == 0);

  // A full table: 32 players with 79-character names, as a tick would
  // handle their "connect"s.
  static uint8_t connects[max_clients][packet_capacity];
  for (int i = 0; i < max_clients; ++i) {
    char name[pseudo_size];
    std::memset(name, 'a' + i % 26, pseudo_max_length);
    name[pseudo_max_length] = 0;
    const size_t length = build_connect(connects[i], sizeof connects[i], name, 15);
    w->queue[i] = datagram_record{0, connects[i], length};
    w->queue_from[i] = sender_address(static_cast<uint8_t>(i));
  }
  w->queued = max_clients;
  run_ticks(1);
  FUZZ_CHECK(count_active(s) == max_clients);
  if (data[0] & 0x40) s->tick = ticks_after(s->tick, -silent_ticks);

  record_cursor cursor = make_record_cursor(data + 1, size - 1);
  datagram_record r;
  while (next_record(&cursor, &r)) {
    if (w->queued < queue_capacity) {
      w->queue[w->queued] = r;
      w->queue_from[w->queued] = sender_address(r.control);
      ++w->queued;
    }
    if (r.control & 0x80) run_ticks(r.control & 0x40 ? 16 : 1);
  }
  run_ticks(1);
  return 0;
}
