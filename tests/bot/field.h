#ifndef RALLOX_TESTS_BOT_FIELD_H
#define RALLOX_TESTS_BOT_FIELD_H

// One server and a field of bots in one thread, stepped side by side on the
// simulated network's clock. The datagrams of a race between them can be
// lost, duplicated, delayed and reordered, each by a seeded draw. The field
// tests and the record benchmark race on it.

#include <SDL.h>
#include <SDL_net.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bot/bot.h"
#include "server/server.h"
#include "tests/bot/first_map.h"
#include "tests/support/simnet.h"
#include "tests/support/support.h"

constexpr int max_field_bots = 32;

// What the link does to the datagrams of a race ("keys" from the bots,
// "positions" to them); the messages that set up and end races go through
// untouched, since the protocol has no resend for them.
struct field_faults {
  const char* what;
  double loss;         // chance that a datagram is lost
  double duplicate;    // chance that it arrives twice
  uint32_t delay_ms;   // every datagram takes this long
  uint32_t jitter_ms;  // and up to this much more, drawn per datagram: reordering
  uint32_t seed;
  // Whether the fault can make a bot's report disagree with the server's
  // replay: only a "keys" message that arrives after a later one can.
  bool reorders;
  // The server's collisions on: pushes, and the corrections of keys that
  // were under way when a push came, disagree too.
  bool collisions = false;
  // The loss, duplication and delays touch every datagram: "connect", the
  // join reply, the race-start "track", "finish" and "disconnected" too.
  bool every_datagram = false;
  // The server's racing ticks come this far apart (a server on a loaded
  // machine ticks late); the bots pace themselves at 7 ms whatever it does.
  uint32_t tick_ms = tick_delay_ms;
};

// A log stream into a fixed buffer, emptied after each race, so that a long
// run holds no more memory than a short one.
struct fixed_stream {
  char buffer[1 << 16] = {};
  FILE* file = nullptr;
  fixed_stream() { file = fmemopen(buffer, sizeof buffer, "w"); }
  ~fixed_stream() { std::fclose(file); }
  std::string take() {
    std::fflush(file);
    const long n = std::ftell(file);
    std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    std::rewind(file);
    return text;
  }
};

constexpr uint64_t fnv1a_basis = 0xcbf29ce484222325ull;
inline uint64_t fnv1a(uint64_t hash, const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash;
}

// The datagram seam of the server and the bots: the simulated network's
// endpoints themselves, or the batched seam of the Linux programs over them
// (the server's sends held to the end of each step, sent together in order).
enum field_seam { field_plain_seam, field_batched_seam };

class field {
 public:
  // `bots` players (at most max_field_bots) race `laps` laps a race. With
  // `raced`, every race is on that track alone (its files named as it names
  // them), not on the two lap maps of `dir`.
  field(const field_faults& faults, const std::string& dir, int bots = 3, int laps = 1,
        field_seam seam = field_plain_seam, int connected = max_field_bots,
        const track* raced = nullptr)
      : net_(faults.seed), bot_count_(bots < max_field_bots ? bots : max_field_bots) {
    using test_support::ip_address;
    seam_ = seam;
    const lap_start* starts[2] = {&first_start, &http_start};
    for (int i = 0; i < 2; ++i) {
      names_[i] = raced ? raced->name : starts[i]->track;
      paths_[i] = raced ? raced->function_path : dir + "/tracks/" + names_[i] + "_function.png";
      track& t = tracks_[i];
      t = track{};
      t.name = &names_[i][0];
      t.image_path = empty_;
      t.function_path = &paths_[i][0];
      t.start_x = raced ? raced->start_x : starts[i]->x;
      t.start_y = raced ? raced->start_y : starts[i]->y;
      t.start_angle = raced ? raced->start_angle : starts[i]->angle;
    }
    if (raced) {
      tracks_[0].next = tracks_[0].prev = &tracks_[0];
    } else {
      test_support::link_track_ring({&tracks_[0], &tracks_[1]});
    }

    server_ = std::make_unique<server_state>();
    server_state* s = server_.get();
    init_server_state(s);
    s->packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
    net_.add_server(s, ip_address(3600));
#ifdef __linux__
    if (seam == field_batched_seam)
      s->io = test_support::batched_seam_over(&server_seam_, s->io, true);
#else
    (void)seam;
#endif
    // The link's faults touch the datagrams of a race only, or all of them.
    const test_support::link_faults link{faults.loss, faults.duplicate, faults.delay_ms,
                                         faults.jitter_ms};
    if (faults.every_datagram) {
      net_.set_faults(link);
    } else {
      net_.set_faults(link, [](const uint8_t* data, size_t length) {
        const message_kind kind = recognise_message(data, length);
        return kind == message_keys || kind == message_positions;
      });
    }
    if (faults.tick_ms != tick_delay_ms) {
      const uint32_t period = faults.tick_ms;
      net_.server_due = [s, period](uint64_t now, uint64_t due) {
        return s->stage == server_racing && due == now + tick_delay_ms ? now + period : due;
      };
    }
    net_.on_send = [this](const IPaddress& from, const IPaddress& to, const uint8_t* data,
                          size_t length) {
      if (from.port != test_support::ip_address(3600).port) return;
      const uint32_t size = static_cast<uint32_t>(length);
      sent_hash_ = fnv1a(sent_hash_, &to.host, sizeof to.host);
      sent_hash_ = fnv1a(sent_hash_, &to.port, sizeof to.port);
      sent_hash_ = fnv1a(sent_hash_, &size, sizeof size);
      sent_hash_ = fnv1a(sent_hash_, data, length);
    };
    // Beside each step, as the program does.
    net_.after_server_step = [s] { recording_flush(s); };
    s->log = server_log_.file;
    s->errors = server_errors_.file;
    s->server_name = "field";
    s->nb_laps = laps;
    s->network_speed = 1;
    s->tracklist = &tracks_[0];
    if (faults.collisions) {
      // The masks come from the car image in the fixture's folder.
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) != nullptr && chdir(dir.c_str()) == 0) {
        rallox_generate_cars(s);
        if (chdir(cwd) != 0) problem_ = std::string("cannot return to ") + cwd;
      }
      if (s->cars[0] == nullptr) problem_ = "no car masks";
      s->col = 1;
    }

    for (int i = 0; i < bot_count_ && i < connected; ++i) join(i);
  }
  // Bot i (0 <= i < bots) starts now: its first step is due at once, and
  // it connects. The constructor starts the first `connected` of them.
  void join(int i) {
    using test_support::ip_address;
    bot_state* b = &bots_[i].bot;
    bot_state_init(b);
    player_state* p = &b->player;
    net_.add_player(p, ip_address(static_cast<uint16_t>(5001 + i)));
#ifdef __linux__
    if (seam_ == field_batched_seam) {
      p->io = test_support::batched_seam_over(&bots_[i].seam, p->io, false);
    }
#endif
    p->out = bots_[i].out.file;
    p->err = bots_[i].err.file;
    p->packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
    p->packet->address = ip_address(3600);
    p->server_known = true;
    p->tracklist = &tracks_[0];
    std::snprintf(b->config.pseudo, sizeof b->config.pseudo, "\"%s\" bot(%d)", bot_name(), 0);
    b->config.color = i;
    player_connect(p, b->config.pseudo, static_cast<uint16_t>(i));
    started_[i] = true;
  }
  ~field() {
    for (int i = 0; i < bot_count_; ++i) {
      if (!started_[i]) continue;
      player_close(&bots_[i].bot.player);
      SDLNet_FreePacket(bots_[i].bot.player.packet);
    }
    if (server_->fun) SDL_FreeSurface(server_->fun);
    for (SDL_Surface* mask : server_->cars)
      if (mask) SDL_FreeSurface(mask);
    SDLNet_FreePacket(server_->packet);
  }
  field(const field&) = delete;
  field& operator=(const field&) = delete;

  // One race of the server's cycle, up to the start of the next; false when
  // the cycle failed.
  bool race() {
    server_state* s = server_.get();
    net_.run_until([s] { return s->stage == server_race_start || s->stage == server_over; });
    return s->stage != server_over;
  }

  std::string server_log() { return server_log_.take(); }
  std::string server_errors() { return server_errors_.take(); }
  std::string bot_out(int i) { return bots_[i].out.take(); }
  std::string bot_err(int i) { return bots_[i].err.take(); }
  const player_state& player(int i) const { return bots_[i].bot.player; }
  uint64_t now_ms() const { return net_.now_ms(); }
  // FNV-1a over every datagram the server has sent (its address, length and
  // bytes, in send order), before the link's faults touch it.
  uint64_t server_sent_hash() const { return sent_hash_; }
  server_state* server() { return server_.get(); }
  test_support::sim_network& net() { return net_; }
  bool started(int i) const { return started_[i]; }
  // What went wrong setting the field up; "" when nothing.
  const std::string& problem() const { return problem_; }
  track* ring() { return &tracks_[0]; }

 private:
  struct field_bot {
    bot_state bot;
    fixed_stream out, err;
#ifdef __linux__
    test_support::batched_over seam;
#endif
  };

  test_support::sim_network net_;
  uint64_t sent_hash_ = fnv1a_basis;
  std::string names_[2], paths_[2];
  char empty_[1] = "";
  track tracks_[2];  // the ring of server and bots: first, http, first, ...
  std::unique_ptr<server_state> server_;
#ifdef __linux__
  test_support::batched_over server_seam_;
#endif
  fixed_stream server_log_, server_errors_;
  int bot_count_;
  std::unique_ptr<field_bot[]> bots_{new field_bot[bot_count_]};
  bool started_[max_field_bots] = {};
  field_seam seam_;
  std::string problem_;
};

// The function maps of "first" and "http", written once for the whole
// program. Races alternate between the two, so the driver, which keeps its
// checkpoint across races on one track, begins each at its first
// checkpoint and laps in some 300 ticks.
inline std::string map_dir() {
  static std::unique_ptr<test_support::fixture_dir> dir;
  if (!dir) {
    SDL_Surface* first = make_lap_map(first_start, small_map_width, small_map_height);
    SDL_Surface* http = make_lap_map(http_start, small_map_width, small_map_height);
    dir = std::make_unique<test_support::fixture_dir>(std::vector<test_support::fixture_track>{
        {"first", first, first_start.x, first_start.y, first_start.angle},
        {"http", http, http_start.x, http_start.y, http_start.angle}});
    SDL_FreeSurface(first);
    SDL_FreeSurface(http);
  }
  return dir->path();
}

#endif
