#ifndef RALLOX_SERVER_SERVER_H
#define RALLOX_SERVER_SERVER_H

// The race server: one state record holding what the server keeps for its
// whole life (client table, datagram buffer, socket, track ring position,
// function map, car masks, server tick, settings), and the free functions of
// start-up, client table, race cycle and message handling that work on it.
// The race cycle is a step that never sleeps: server_step does what is due
// at the time it is handed and returns when it is next due. Datagrams and
// the announcement go through `io`, so that tests can run the whole server
// in memory on a clock of their own.

#include <SDL.h>
#include <SDL_net.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/car.h"
#include "core/image.h"
#include "core/random.h"
#include "core/trackcheck.h"
#include "core/tracklist.h"
#include "net/datagram.h"
#include "net/socket.h"
#include "protocol/protocol.h"
#include "rules/race_rules.h"
#include "server/recording.h"

constexpr int max_clients = race_slots;
// While a race is under way a public server announces itself again this
// often (RALLOX_HEARTBEAT, seconds; 0: never), well within the list's
// expiry, so that a server waiting for players stays listed. A heartbeat
// runs on a worker beside the ticks and is given up after its own time-out.
constexpr uint32_t default_heartbeat_s = 300;
constexpr uint32_t heartbeat_timeout_ms = 10000;
constexpr int max_heartbeats_in_flight = 4;  // workers still stuck, given up or not
constexpr int car_mask_count = 256;
constexpr int timeout_ticks = 500;  // a player further behind is dropped
constexpr int finish_ranks = race_finish_ranks;
constexpr uint32_t tick_delay_ms = race_tick_ms;
constexpr uint32_t race_start_delay_ms = race_start_pause_ms;
constexpr uint32_t finish_delay_ms = race_finish_pause_ms;
// The pace limit. A player's keys are replayed only as far as its own time
// allows: the time on the server's clock since its car was placed, at one
// tick per tick_delay_ms, less the countdown a race-start placement begins
// with (the player counts down player_countdown_ms, the server waits
// race_start_delay_ms, so a correct player begins about 71 ticks ahead of
// the server tick), plus pace_slack_ticks. What counts is the car's own
// time, the ticks it has been driven since its placement; a correction
// sets the player's clock back to the server tick but not the car's time,
// so corrections cannot be used to gain ticks. A server that ticks slower
// than every tick_delay_ms never holds back a player paced by it; a client
// that drives faster than the clock is held at the limit and corrected.
constexpr uint32_t player_countdown_ms = countdown_steps * countdown_step_ms;
constexpr int start_lead_ticks =
    static_cast<int>((race_start_delay_ms - player_countdown_ms) / tick_delay_ms);
constexpr int pace_slack_ticks = 10;
// After a correction the player sends its keys from the correction's tick.
// Keys that start after the clock meanwhile were sent before the player had
// it: they are neither replayed nor compared; if they keep coming for this
// many ticks the correction was lost, and it is sent again.
constexpr int correction_again_ticks = 20;
// A new player's slot cannot be taken by a later "connect" for this many
// ticks: a real player's first keys come 2 to 3 ticks after its join reply.
constexpr int join_grace_ticks = 8;
// A "connect" from a slot whose player has sent no keys since the slot was
// placed, this long or more after the placement on the server's clock: the
// player never had its "track" (the join reply or the race start's). It is
// placed again and answered, at most this often. Counted in time, not
// ticks: the connects sent through a countdown whose "track" was lost all
// come at its first tick.
constexpr uint64_t track_again_ms = 700;
// The answer to a "connect" places the new player's clock a random 0 to
// join_tick_spread - 1 ticks before the server tick, and its first keys
// must start exactly there: an address that did not receive the answer
// must guess it before its keys are taken in sync (and before the server
// sends it anything but that answer and corrections). A player catches up
// those ticks at once (its pacing runs without pause while behind); its
// car's time begins at the server tick, so the pace limit allows them.
constexpr int32_t join_tick_spread = 64;
// "keys" from an address that holds no slot is answered "disconnected" (13
// bytes for at least 18), at most this many times a tick: a player whose
// slot was dropped, or taken by a forged "disconnect", learns it at once
// and connects again.
constexpr int stranger_replies_per_tick = 4;
// Datagrams handled per tick at most; the rest wait in the socket for the
// next tick. A full table sends about 32 per tick.
constexpr int max_datagrams_per_tick = 1024;

// One player slot.
struct client {
  char pseudo[pseudo_size];  // at most 79 bytes and a zero
  int32_t active;            // 1 while the slot belongs to a connected player
  int32_t tick;              // the player's clock: tick of the next replayed key
  ::car car;                 // the player's car as the server simulates it
  IPaddress address;         // host and port, network byte order
  int32_t push_x;            // collision push accumulators
  int32_t push_y;
  uint32_t joined;         // number of the join (server_state::joins): lower joined earlier
  int32_t raced;           // 1 once a key of this player has been replayed
  int32_t placed;          // 1 from a race placement until the next replayed key
  int32_t car_tick;        // tick of placement + keys replayed since: the car's own time
  int32_t placed_tick;     // the server tick of the car's last placement
  uint64_t placed_ms;      // the server's clock then
  int32_t counts_down;     // 1 when placed at a race start: the player counts down first
  int32_t heard_tick;      // server tick of the placement or of the last keys in sync
  int32_t moved;           // 1 once a replayed key has moved the car, since the join
  int32_t joined_tick;     // server tick of the join
  int32_t corrected;       // 1 from a correction until keys from its tick arrive
  int32_t corrected_tick;  // server tick of the correction last sent
  uint64_t answered_ms;    // the server's clock at the last join reply sent to it
};

// Log folding: within one second, the first log_fold_printed identical
// lines are printed and the rest only counted; when the second ends, one
// line gives the count. Lines of one kind (one format, any values) are
// folded the same way beyond log_kind_printed a second, far more than a
// full table of honest players makes, so that a flood of lines that differ
// (a spray of connects from ever new addresses and names) is bounded too.
// A flood of one message then costs a few lines a second, not one per
// datagram.
constexpr int log_fold_printed = 3;
constexpr int log_kind_printed = 64;
constexpr uint64_t log_fold_ms = 1000;
constexpr int log_fold_lines = 64;  // distinct lines followed at once
constexpr int log_fold_kinds = 32;  // distinct formats followed at once
constexpr size_t log_fold_text_size = 512;
struct log_fold {
  char text[log_fold_text_size];  // the whole line, its newline included
  uint64_t since_ms;              // when its second began
  int32_t printed;
  int64_t folded;  // identical lines not printed in this second
  bool used;
};
struct log_kind {
  const char* format;             // the kind: lines made with this format
  char last[log_fold_text_size];  // the last line of the kind not printed
  uint64_t since_ms;
  int32_t printed;
  int64_t folded;
  bool used;
};

// Where the race cycle stands between two steps.
enum server_stage {
  server_race_start,    // the next step starts a race
  server_start_pause,   // "track" sent; the players count down
  server_racing,        // ticks
  server_finish_pause,  // "finish" sent; the pause after a race
  server_over,          // stopped, or failed (status)
};

struct heartbeat_job;  // a heartbeat on its worker (announce.cpp)
struct metrics_endpoint;

// The server's figures, counted by its step and read by the metrics
// endpoint's thread (RALLOX_METRICS) beside it: relaxed atomics, nothing
// that can hold up a tick.
struct server_figures {
  std::atomic<uint64_t> races_started;
  std::atomic<uint64_t> races_finished;
  std::atomic<uint64_t> ticks;
  std::atomic<uint64_t> tick_rate_milli;  // ticks per second, times 1000, over the last second
  std::atomic<int32_t> players;
  std::atomic<uint64_t> datagrams_in;
  std::atomic<uint64_t> datagrams_out;
  std::atomic<uint64_t> bytes_out;
  std::atomic<uint64_t> receive_budget_ticks;  // ticks that left datagrams waiting
  std::atomic<uint64_t> corrections;
  std::atomic<uint64_t> timeouts;
  std::atomic<uint64_t> replaced;
  std::atomic<uint64_t> folded_lines;
  std::atomic<uint64_t> heartbeats;
  std::atomic<uint64_t> heartbeat_failures;
  // Where the measured tick rate counts from.
  uint64_t rate_since_ms;
  uint64_t rate_since_ticks;
};
void clear_figures(server_figures* f);
inline void count(std::atomic<uint64_t>& figure, uint64_t n = 1) {
  figure.fetch_add(n, std::memory_order_relaxed);
}

struct server_state {
  client clients[max_clients];
  UDPpacket* packet;        // the one datagram buffer, packet_capacity bytes
  datagram_socket udpsock;  // port 3600, behind the seam the build or RALLOX_SEAM picks
  track* tracklist;         // the track being raced
  SDL_Surface* fun;         // its function map, during a race
  // Where a race's function map comes from: load_image of the track's file
  // when null. A replay of many races hands out maps it decoded once (the
  // race frees its map with SDL_FreeSurface, which takes a reference).
  SDL_Surface* (*load_map)(void* context, const track* t, bool* refused);
  void* load_map_context;
  SDL_Surface* cars[car_mask_count];  // car masks, null until built
  int32_t tick;                       // the server tick, never reset
  uint32_t joins;                     // players joined so far, the next join's number
  random_source random;               // the C library's rand by default
  int32_t join_spread;                // join_tick_spread; 0 places joins at the server tick
  int32_t stranger_replies;           // "disconnected" sent to strangers this tick
  int last_sender;                    // the slot of the last datagram from a player
  // The masks as row bit-sets: bit x of car_rows[i][y] is set when pixel
  // (x, y) of mask i is not 0. Built with the masks.
  uint32_t car_rows[car_mask_count][car_size];

  // Settings.
  const char* server_name;
  int32_t nb_laps;
  int32_t network_speed;
  int32_t public_;  // `public` is a C++ keyword
  int32_t col;
  // The UDP port the server really listens on (RALLOX_PORT, default 3600;
  // 0 there: any free one), the one it announces.
  uint16_t port;
  uint32_t heartbeat_ms;  // RALLOX_HEARTBEAT in milliseconds; 0: none

  // The server's only contact with the network: by default the seam on
  // udpsock, which may hold a tick's sends back until the step's end
  // (flush_sends); a test installs its own to feed datagrams, collect what
  // the server sends and answer its announcement.
  datagram_io io;

  // The race cycle: its stage, the time of the step under way (handed to
  // server_step, milliseconds from any fixed start), when the stage's next
  // step is due, and, once over, the exit status (0 after a stop).
  server_stage stage;
  uint64_t now_ms;
  uint64_t due_ms;
  int status;
  // While a race start handles what waited through the pause after the
  // last race: a new player then gets the race's own "track" (start flag 1)
  // rather than the reply to its "connect".
  bool race_starting;
  FILE* log;     // event lines, standard output by default
  FILE* errors;  // failure lines, standard error by default

  // The log folding counts its seconds on now_ms.
  log_fold folds[log_fold_lines];
  log_kind kinds[log_fold_kinds];
  bool log_mid_line;  // the last text written to the log ended without a newline

  // Non-zero once the server is asked to stop (SIGINT or SIGTERM): its next
  // step, due or not, tells every player and ends the cycle. By default the
  // flag of the signal handlers.
  const volatile std::sig_atomic_t* stop;

  // The heartbeat: when the last announcement (race start or heartbeat)
  // began, on now_ms, and the one under way, if any.
  uint64_t announced_ms;
  heartbeat_job* heartbeat;

  server_figures figures;
  metrics_endpoint* metrics;  // the /metrics endpoint, when asked for

  // The records of the races, when RALLOX_RECORDS names a folder; null
  // otherwise (server/recording.h).
  race_recording* recording;
  // A replay's (replay/replay.h): sets the position a "keys" message
  // reports, once its keys are replayed. The recorded player reported the
  // server's own result and a recorded difference, known only after the
  // move. Null in a server, which takes the message's own.
  void (*reported)(void* context, int slot, int32_t* x, int32_t* y);
  void* reported_context;
};

// Set by the first SIGINT or SIGTERM once server_main has installed its
// handlers; a second one ends the process at once.
extern volatile std::sig_atomic_t server_stop_requested;

// A state with every slot inactive, tick 0, no socket or buffer, the UDP
// seam and the standard streams, about to start its first race at time 0.
// Fills the record in place: it is large.
void init_server_state(server_state* s);

// The server's clock, milliseconds from any fixed start.
inline uint64_t server_clock(const server_state* s) { return s->now_ms; }

// Receives one waiting datagram into s->packet (data, len, address) through
// the seam: 1 when one was received, 0 when none is waiting, -1 on an error.
int receive_packet(server_state* s);

// Room in the datagram buffer for a message built in place.
inline size_t buffer_room(const server_state* s) {
  return s->packet->maxlen > 0 ? static_cast<size_t>(s->packet->maxlen) : 0;
}
// The length of the datagram received into s->packet, never trusted beyond
// the buffer it describes.
inline size_t received_size(const server_state* s) {
  const size_t size = s->packet->len > 0 ? static_cast<size_t>(s->packet->len) : 0;
  return size < buffer_room(s) ? size : buffer_room(s);
}

// How far tick a is after tick b, counted across the wrap of the 32-bit
// server tick (negative when a is before b). Equal to a - b whenever the two
// are less than 2^31 apart, which every pair of live clocks is.
inline int32_t ticks_after(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// The tick after `tick`, wrapping from the largest to the smallest value
// without the undefined behaviour of a signed overflow.
inline int32_t next_tick(int32_t tick) {
  return static_cast<int32_t>(static_cast<uint32_t>(tick) + 1u);
}

// One line to s->log (or s->errors), flushed at once: the log is read live.
// Log lines are folded (see log_fold); the text of a line may also come in
// pieces, the last ending with its newline, and pieces are never folded.
void log_line(server_state* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Ends the folding seconds that are over, printing their counts; with
// `all`, every one, over or not (at a stop). Run on every tick.
void end_log_folds(server_state* s, bool all);
void error_line(server_state* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------
// Start-up (startup.cpp). The whole program: checks the command line,
// prints the settings, loads the catalogue, brings up SDL and SDL_net,
// opens its UDP port (RALLOX_PORT, default 3600), allocates the datagram buffer, builds the car
// masks and runs the race cycle, stepping it on the machine's clock and sleeping between steps.
// Returns a failure's exit status, or 0 after an orderly stop on SIGINT or SIGTERM.
int server_main(server_state* s, int argc, char** argv);

// ---------------------------------------------------------------------------
// Client table (clients.cpp).

// The lowest active slot whose address has the same host and port; -1.
int lookup(const server_state* s, const IPaddress& address);
// The same for the sender of a datagram: no two active slots share an
// address, and the players' keys come in turns, so the slot after the last
// sender's is tried first.
int lookup_sender(server_state* s, const IPaddress& address);
// The lowest inactive slot; -1 when all 32 are active.
int allocate_client(const server_state* s);
void release_client(server_state* s, int slot);
// The track's start values: position, w and h, heading, speed, laps, sector.
void set_start_values(car* c, const track* t);
// Join form: a new player on the start line of the race under way.
void place_join(server_state* s, int slot, const IPaddress& address, const char* name,
                size_t name_length, uint16_t color);
// Race form: clock to the server tick and car to the start line; nothing else.
void place_race(server_state* s, int slot);
// The player's clock and car at the start of the race under way, as for a
// player joining now, its name and colour kept.
void place_again(server_state* s, int slot);
// Ticks the slot's car may have been driven since its placement, now.
int32_t pace_allowance(const server_state* s, const client& c);
int count_active(const server_state* s);
// A player's name for a log line, so that no name can forge log lines or
// drive the terminal of whoever tails the log: controls (C0, DEL and C1,
// the latter in UTF-8 as well as single bytes) and every byte that is not
// part of well-formed UTF-8 are written as \xHH, the backslash as \\.
// Well-formed UTF-8 text is kept as it is.
constexpr size_t printable_pseudo_size = pseudo_max_length * 4 + 1;
const char* printable_pseudo(const char* pseudo, char (&out)[printable_pseudo_size]);

// ---------------------------------------------------------------------------
// Message handling (messages.cpp).

// Handles the datagram in s->packet ("connect", "disconnect", "keys").
void handle_datagram(server_state* s);
// Corrects the slot's car and clock with a "collision" message.
void send_collision(server_state* s, int slot);
// Sends the first `length` bytes of s->packet to address; nothing when
// length is 0 (a message that did not fit).
void send_packet(server_state* s, const IPaddress& address, size_t length);
// The same without the record's running check of what was sent: for a
// datagram the caller has put through the check itself.
void transmit_packet(server_state* s, const IPaddress& address, size_t length);
// Sends what the seam has held back, in order: at the end of every tick and
// of every server_step.
void flush_sends(server_state* s);

// ---------------------------------------------------------------------------
// Race cycle (race.cpp).

// One step of the race cycle at time `now` (milliseconds, from the same
// start as every other step's): does whatever is due by then and returns
// the time its next step is due. The pauses of the cycle (race_start_delay_ms
// after "track" when anyone is connected, tick_delay_ms after each tick,
// finish_delay_ms after "finish") count from the `now` of the step that
// begins them; a caller that sleeps from that `now` to the time returned
// adds its own processing to each pause, as the cycle has always run. A
// stop asked for ends the stage under way at the next step, due or not:
// "disconnected" to every player, then stage server_over. Once over (also
// when no track of the ring can be loaded, status 1), there is no next step.
uint64_t server_step(server_state* s, uint64_t now);

// The pieces of the cycle, in the order the steps run them.
//
// Announces (when public), loads the race's function map, skipping tracks
// whose map fails to load, places all cars and sends "track" with start
// flag 1. Returns 0, or exit status 1 when no track of the ring can be
// loaded.
int race_start(server_state* s);
// One tick. Returns true when the race is over (the tick is then not
// advanced); otherwise advances the server tick.
bool race_tick(server_state* s);
// Ranks the field, sends "finish", releases the map and moves to the next
// track.
void race_finish(server_state* s);
// At the end of the pause after a race: handles what waited in the socket
// through it, without its "keys" (which belong to the race before).
void handle_waiting_datagrams(server_state* s);
bool stopping(const server_state* s);
// The orderly stop: "disconnected" to every player, the folded log ended.
void stop_server(server_state* s);

// The steps of one tick, in the order race_tick runs them.
void receive_datagrams(server_state* s);
void drop_timeouts(server_state* s);
void send_positions(server_state* s);
void report_laps(server_state* s);
bool end_test(const server_state* s);

// ---------------------------------------------------------------------------
// Car masks (masks.cpp), car-to-car collision (collision.cpp), public
// announcement (announce.cpp).

// Builds the masks from sprites/carA.png. On a failure the message is
// written and the table left empty (car_masks_ready is false).
void rallox_generate_cars(server_state* s);
// Builds the 256 masks (and their row bit-sets) from a car image. False,
// with the message written and the table empty, when a mask surface cannot
// be created.
bool build_car_masks(server_state* s, SDL_Surface* image);
bool car_masks_ready(const server_state* s);
// The mask of a car at this angle (radians, 0 to 2pi); 2pi gives 0.
int mask_index(float angle);

// Pushes overlapping cars apart and corrects the moved players; runs every
// tick when `col` is non-zero. Does nothing without masks or a map.
void collision_pass(server_state* s);
// The steps of the pass. accumulate_pushes counts overlaps with the row
// bit-sets; accumulate_pushes_by_pixel reads the masks pixel by pixel and
// gives the same pushes (the reference for tests and benchmarks).
void clear_pushes(server_state* s);
void accumulate_pushes(server_state* s);
void accumulate_pushes_by_pixel(server_state* s);
void apply_pushes(server_state* s);
void announce(server_state* s, const char* name, int clients);
// The announcement's request for name and clients into out; its length, or
// 0 when it does not fit.
size_t announcement_request(const server_state* s, const char* name, int clients, char* out,
                            size_t size);
// Run on every tick of a race: starts a heartbeat when one is due (public
// servers), and ends the one under way when its worker is done or its
// time-out has passed. Never waits for the network.
void heartbeat_step(server_state* s);
// Lets go of the heartbeat under way (at a stop): a worker that still waits
// for the list is left to it.
void end_heartbeat(server_state* s);
// A tick in the figures: the players, and the tick rate once a second.
void count_tick(server_state* s);
// The figures in the Prometheus text format (for the metrics endpoint).
std::string server_metrics_text(void* server);
// Heartbeats whose worker has not returned yet.
int heartbeats_in_flight();

#endif
