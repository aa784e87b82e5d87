#include "replay/replay.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/image.h"
#include "server/server.h"

namespace {

constexpr uint16_t first_join_port = 20000;  // the players' addresses in the replay

IPaddress replay_address(uint16_t port) {
  IPaddress a;
  SDLNet_Write32(0x0a000001, &a.host);
  SDLNet_Write16(port, &a.port);
  return a;
}

// Hands the server, one receive at a time, the datagrams that its step
// accepted in the recorded race, each built when the server asks for it,
// from the server's state at that moment: a "keys" message starts at the
// player's clock and reports the position the recorded player reported,
// the server's own result plus the recorded difference. That result is the
// server's to compute: the message's position is set once its keys are
// replayed (server_state::reported), not foreseen by moving the car twice.
struct feeder {
  server_state* s = nullptr;
  event_cursor cursor{};
  record_event pending{};
  bool has_pending = false;
  int batch_next = 0;      // the next slot of a batch event to look at
  size_t batch_key = 0;    // the index of its key in the event
  int32_t feed_tick = 0;   // the tick whose events are being handed out
  bool exhausted = false;  // every recorded event handed out
  IPaddress slot_address[max_clients]{};
  uint16_t next_port = first_join_port + max_clients;
  volatile std::sig_atomic_t stop = 0;
  std::vector<uint8_t> recorded;  // the replay's own record
  // The draw that places the clock of the join or placement handed out
  // last: the ticks it lay behind the server tick in the recorded race.
  uint32_t behind = 0;
  // The recorded race's steps ran this many ms late in all: the server's
  // clock of each step is the replay's schedule plus that, as it was.
  uint64_t late_ms = 0;
  int32_t step_tick = 0;
  bool step_seen = false;
  uint64_t step_now = 0;  // the step's clock before the lateness is added

  bool next() {
    if (has_pending) return true;
    if (!next_event(&cursor, &pending)) {
      exhausted = true;
      return false;
    }
    has_pending = true;
    batch_next = 0;
    batch_key = 0;
    return true;
  }

  // The difference to the server's own result that the "keys" handed out
  // last to each slot reports.
  int32_t report_dx[max_clients]{}, report_dy[max_clients]{};

  // A "keys" of one key, built once: most are handed out as a copy with
  // their clock and key written in.
  uint8_t single[keys_size(1)]{};
  size_t single_length = 0;

  size_t build_keys_for(uint8_t* buffer, size_t capacity, int slot, const uint8_t* keys,
                        size_t count, int32_t dx, int32_t dy) {
    report_dx[slot] = dx;
    report_dy[slot] = dy;
    const uint32_t tick = static_cast<uint32_t>(s->clients[slot].tick);
    if (count == 1 && capacity >= sizeof single) {
      if (single_length == 0) single_length = build_keys(single, sizeof single, 0, 0, 0, "0", 1);
      if (single_length == sizeof single) {
        std::memcpy(buffer, single, sizeof single);
        for (int b = 0; b < 4; ++b) {
          buffer[keys_first_tick_offset + b] = static_cast<uint8_t>(tick >> (24 - 8 * b));
        }
        buffer[keys_first_key_offset] = static_cast<uint8_t>(key_character(keys[0]));
        return sizeof single;
      }
    }
    char characters[record_max_keys];
    for (size_t i = 0; i < count; ++i) characters[i] = key_character(keys[i]);
    return build_keys(buffer, capacity, tick, 0, 0, characters, count);
  }

  void report(int slot, int32_t* x, int32_t* y) const {
    const car& c = s->clients[slot].car;
    *x = static_cast<int32_t>(static_cast<uint32_t>(truncate_coordinate(c.x)) +
                              static_cast<uint32_t>(report_dx[slot]));
    *y = static_cast<int32_t>(static_cast<uint32_t>(truncate_coordinate(c.y)) +
                              static_cast<uint32_t>(report_dy[slot]));
  }

  int receive(uint8_t* buffer, size_t capacity, size_t* length, IPaddress* sender) {
    // The first receive of a step, before anything reads the clock: the
    // step set its clock afresh.
    if (!step_seen || s->tick != step_tick || s->now_ms != step_now + late_ms) {
      step_seen = true;
      step_tick = s->tick;
      step_now = s->now_ms;
      s->now_ms = step_now + late_ms;
    }
    for (;;) {
      if (!next()) return 0;
      const record_event& e = pending;
      switch (e.kind) {
        case event_tick:
          // This tick's datagrams are all handed out; once the server has
          // moved on, the next tick's follow.
          if (ticks_after(s->tick, feed_tick) <= 0) return 0;
          feed_tick = next_tick(feed_tick);
          has_pending = false;
          continue;
        case event_join: {
          const IPaddress from = replay_address(next_port++);
          slot_address[e.slot] = from;
          char name[record_name_size];
          std::memcpy(name, e.name, e.name_length);
          name[e.name_length] = 0;
          *length = build_connect(buffer, capacity, name, e.color);
          *sender = from;
          behind = e.behind;
          has_pending = false;
          return 1;
        }
        case event_clock:
          late_ms = e.late_ms;
          s->now_ms = step_now + late_ms;
          has_pending = false;
          continue;
        case event_again: {
          // The player asked again for its track: its "connect" once more.
          const client& c = s->clients[e.slot];
          *length = build_connect(buffer, capacity, c.pseudo, static_cast<uint16_t>(c.car.color));
          *sender = slot_address[e.slot];
          behind = e.behind;
          has_pending = false;
          return 1;
        }
        case event_leave:
          *length = build_disconnect(buffer, capacity);
          *sender = slot_address[e.slot];
          has_pending = false;
          return 1;
        case event_keys:
        case event_unsync:
          *length = build_keys_for(buffer, capacity, e.slot, e.keys, e.count, e.dx, e.dy);
          *sender = slot_address[e.slot];
          has_pending = false;
          return 1;
        case event_batch: {
          // The slots of the mask in order, one key each.
          const uint32_t left = batch_next < max_clients ? e.mask >> batch_next : 0;
          if (left == 0 || batch_key >= e.count) {
            has_pending = false;
            continue;
          }
          const int slot = batch_next + __builtin_ctz(left);
          *length = build_keys_for(buffer, capacity, slot, &e.keys[batch_key], 1, 0, 0);
          *sender = slot_address[slot];
          batch_next = slot + 1;
          if (++batch_key == e.count) has_pending = false;
          return 1;
        }
        default:
          // What the server decided (timeouts, corrections) and stages:
          // its own doing, compared in the records.
          has_pending = false;
          continue;
      }
    }
  }
};

// The server's draws: a new clock's ticks behind, as the race drew it.
int32_t feed_random(void* context) {
  const uint32_t behind = static_cast<feeder*>(context)->behind;
  return behind > INT32_MAX ? INT32_MAX : static_cast<int32_t>(behind);
}

void feed_report(void* context, int slot, int32_t* x, int32_t* y) {
  static_cast<const feeder*>(context)->report(slot, x, y);
}

int feed_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                 IPaddress* sender) {
  return static_cast<feeder*>(context)->receive(buffer, capacity, length, sender);
}
bool feed_send(void*, const uint8_t*, size_t, const IPaddress&) { return true; }
bool keep_recorded(void* context, const uint8_t* data, size_t size) {
  std::vector<uint8_t>& v = static_cast<feeder*>(context)->recorded;
  v.insert(v.end(), data, data + size);
  return true;
}

// ---------------------------------------------------------------------------
// Comparing two records.

const char* kind_name(record_event_kind k) {
  switch (k) {
    case event_tick:
      return "the positions sent or a car's state";
    case event_join:
    case event_again:
    case event_leave:
    case event_timeout:
      return "the players";
    case event_keys:
    case event_unsync:
    case event_batch:
      return "the keys replayed or their unsync test";
    case event_correct:
      return "the corrections";
    default:
      return "the race's stages";
  }
}

bool same_event(const record_event& a, const record_event& b) {
  if (a.kind != b.kind || a.slot != b.slot) return false;
  switch (a.kind) {
    case event_tick:
      if (a.fold != b.fold || a.active != b.active) return false;
      for (int i = 0; i < record_slots; ++i) {
        if ((a.active & (1u << i)) && a.checks[i] != b.checks[i]) return false;
      }
      return true;
    case event_join:
      return a.color == b.color && a.behind == b.behind && a.name_length == b.name_length &&
             std::memcmp(a.name, b.name, a.name_length) == 0;
    case event_again:
      return a.behind == b.behind;
    case event_keys:
    case event_unsync:
    case event_batch:
      return a.count == b.count && a.mask == b.mask && a.dx == b.dx && a.dy == b.dy &&
             std::memcmp(a.keys, b.keys, a.count) == 0;
    case event_stage:
      return a.stage == b.stage;
    default:
      return true;
  }
}

// The first slot whose check differs between two tick events; -1.
// Written with the masks' bits, not two bools compared: GCC 12.2 at -O2
// folds `in_a != in_b` of this loop wrongly and names a slot whose check
// and presence are the same.
int differing_check(const record_event& a, const record_event& b) {
  for (int i = 0; i < record_slots; ++i) {
    const uint32_t bit = 1u << i;
    if ((a.active ^ b.active) & bit) return i;
    if ((a.active & bit) && a.checks[i] != b.checks[i]) return i;
  }
  return -1;
}

// The next event but the clock's: the replay runs on its own schedule and
// takes the recorded clock in, it does not make it.
bool next_compared(event_cursor* c, record_event* e) {
  while (next_event(c, e)) {
    if (e->kind != event_clock) return true;
  }
  return false;
}

// The next tick event of a cursor; false at the end.
bool next_tick_event(event_cursor* c, record_event* e) {
  while (next_event(c, e)) {
    if (e->kind == event_tick) return true;
  }
  return false;
}

// A difference that shows in a tick's sent checksum alone names its slot
// in the ticks that follow: a car that differs goes on differing, and each
// tick its check bits tell with a chance of 3 in 4.
int slot_ahead(event_cursor a, event_cursor b) {
  record_event ea, eb;
  for (int n = 0; n < 256; ++n) {
    if (!next_tick_event(&a, &ea) || !next_tick_event(&b, &eb)) return -1;
    const int slot = differing_check(ea, eb);
    if (slot >= 0) return slot;
  }
  return -1;
}

}  // namespace

replay_result compare_records(const record_file& original, const record_file& replayed) {
  replay_result r;
  r.verdict = replay_differs;
  r.tick = original.head.start_tick;
  if (std::strcmp(original.head.track, replayed.head.track) != 0 ||
      original.head.map_checksum != replayed.head.map_checksum ||
      original.head.start_tick != replayed.head.start_tick ||
      original.head.slot_count != replayed.head.slot_count) {
    r.what = "the race's start";
    return r;
  }
  event_cursor a = make_event_cursor(original);
  event_cursor b = make_event_cursor(replayed);
  static record_event ea, eb;  // 2 KB each
  int32_t tick = original.head.start_tick;
  for (;;) {
    const event_cursor a_before = a, b_before = b;
    const bool more_a = next_compared(&a, &ea);
    const bool more_b = next_compared(&b, &eb);
    if (!more_a && !more_b) break;
    r.tick = tick;
    if (more_a != more_b) {
      // Original torn: its whole part is all there is to compare.
      if (!more_a && original.status == record_torn) break;
      r.what = more_a ? "the race ended early" : "the race went on";
      r.slot = -1;
      return r;
    }
    if (!same_event(ea, eb)) {
      r.what = kind_name(ea.kind == event_tick ? eb.kind : ea.kind);
      if (ea.kind == event_tick && eb.kind == event_tick) {
        r.slot = differing_check(ea, eb);
        if (r.slot < 0) r.slot = slot_ahead(a_before, b_before);
      } else {
        r.slot = ea.kind != event_tick ? ea.slot : eb.slot;
        if (ea.kind == event_batch || eb.kind == event_batch) {
          const record_event& batch = ea.kind == event_batch ? ea : eb;
          r.slot = -1;
          for (int i = 0; i < record_slots && r.slot < 0; ++i) {
            if (batch.mask & (1u << i)) r.slot = i;
          }
        }
      }
      return r;
    }
    if (ea.kind == event_tick) tick = next_tick(tick);
  }
  r.verdict = replay_same;
  r.tick = 0;
  r.slot = -1;
  if (original.status != record_complete) return r;
  r.tick = original.end.end_tick;
  if (!replayed.has_end || original.end.how != replayed.end.how ||
      original.end.end_tick != replayed.end.end_tick) {
    r.verdict = replay_differs;
    r.what = "the race's end";
    return r;
  }
  if (original.end.sent_hash != replayed.end.sent_hash) {
    r.verdict = replay_differs;
    r.what = "what was sent";
    return r;
  }
  for (int k = 0; k < original.end.ranked || k < replayed.end.ranked; ++k) {
    const bool both = k < original.end.ranked && k < replayed.end.ranked;
    if (!both || original.end.ranking[k].slot != replayed.end.ranking[k].slot ||
        original.end.ranking[k].score != replayed.end.ranking[k].score) {
      r.verdict = replay_differs;
      r.what = "the ranking";
      r.slot = k < original.end.ranked ? original.end.ranking[k].slot : -1;
      return r;
    }
  }
  r.tick = 0;
  return r;
}

// ---------------------------------------------------------------------------
// Maps kept across replays.

struct replay_maps {
  struct held {
    std::string path;
    uint32_t checksum;
    SDL_Surface* map;
  };
  static constexpr size_t most = 4;
  std::vector<held> maps;  // the newest last
};

replay_maps* replay_maps_new() { return new replay_maps; }

void replay_maps_free(replay_maps* maps) {
  if (!maps) return;
  for (replay_maps::held& h : maps->maps) SDL_FreeSurface(h.map);
  delete maps;
}

namespace {

// The map of `path` whose file has `checksum`, decoded now unless held; a
// reference of the caller's own (freed with SDL_FreeSurface), or null when
// the file does not load.
SDL_Surface* held_map(replay_maps* maps, const char* path, uint32_t checksum) {
  for (replay_maps::held& h : maps->maps) {
    if (h.checksum == checksum && h.path == path) {
      ++h.map->refcount;
      return h.map;
    }
  }
  SDL_Surface* map = load_image(path, nullptr);
  if (!map) return nullptr;
  if (maps->maps.size() == replay_maps::most) {
    SDL_FreeSurface(maps->maps.front().map);
    maps->maps.erase(maps->maps.begin());
  }
  maps->maps.push_back(replay_maps::held{path, checksum, map});
  ++map->refcount;
  return map;
}

}  // namespace

// ---------------------------------------------------------------------------
// A recorded race run again, step by step.

struct replay_run {
  std::unique_ptr<server_state> state{new server_state};
  feeder f;
  UDPpacket* packet = nullptr;
  FILE* devnull = nullptr;
  track raced{};
  uint64_t now = 0;
  bool started = false;
  bool over = false;
  bool failed = false;
  double tick_seconds = 0;     // wall time in the race's ticks
  SDL_Surface* map = nullptr;  // the raced track's map, when taken from replay_maps
};

namespace {

// The server's map loader in a replay with maps kept: the raced track's
// map as held, a reference for the race.
SDL_Surface* load_held_map(void* context, const track* t, bool* refused) {
  replay_run* run = static_cast<replay_run*>(context);
  if (run->map && std::strcmp(t->function_path, run->raced.function_path) == 0) {
    if (refused) *refused = false;
    ++run->map->refcount;
    return run->map;
  }
  return load_image(t->function_path, refused);
}

}  // namespace

replay_run* replay_open(const record_file& original, track* ring, std::string* problem,
                        replay_maps* maps) {
  if (original.status == record_bad) {
    *problem = original.problem;
    return nullptr;
  }
  const record_head& h = original.head;
  track* t = find_track(ring, h.track);
  if (!t) {
    *problem = std::string("no track \"") + h.track + "\" in the track list";
    return nullptr;
  }
  uint32_t checksum = 0;
  if (!file_checksum(t->function_path, &checksum)) {
    *problem = std::string(t->function_path) + ": cannot be read";
    return nullptr;
  }
  if (checksum != h.map_checksum) {
    *problem = std::string(t->function_path) + ": not the map the race was recorded on";
    return nullptr;
  }

  std::unique_ptr<replay_run> run(new replay_run);
  server_state* s = run->state.get();
  init_server_state(s);
  feeder& f = run->f;
  f.s = s;
  f.cursor = make_event_cursor(original);
  f.feed_tick = h.start_tick;
  run->packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
  run->devnull = std::fopen("/dev/null", "w");
  if (!run->packet || !run->devnull) {
    replay_close(run.release());
    *problem = "out of memory";
    return nullptr;
  }
  s->packet = run->packet;
  s->io = datagram_io{feed_receive, feed_send, nullptr, &f};
  s->random = random_source{feed_random, &f};
  s->reported = feed_report;
  s->reported_context = &f;
  s->log = run->devnull;
  s->errors = run->devnull;
  s->stop = &f.stop;
  s->server_name = "replay";
  s->nb_laps = h.laps;
  s->network_speed = h.network_speed > 0 ? h.network_speed : 1;
  s->public_ = 0;
  s->col = h.collisions;
  // The race's own start, whatever the list says now, on a ring of its own.
  run->raced = *t;
  run->raced.start_x = h.start_x;
  run->raced.start_y = h.start_y;
  run->raced.start_angle = h.start_angle;
  run->raced.next = run->raced.prev = &run->raced;
  s->tracklist = &run->raced;
  if (maps) {
    run->map = held_map(maps, t->function_path, checksum);
    s->load_map = load_held_map;
    s->load_map_context = run.get();
  }
  s->tick = h.start_tick;
  s->joins = h.joins;
  for (int i = 0; i < h.slot_count; ++i) {
    const record_slot& rs = h.slots[i];
    client& c = s->clients[rs.slot];
    std::memcpy(c.pseudo, rs.name, sizeof c.pseudo);
    c.active = 1;
    c.tick = rs.tick;
    c.car = rs.state;
    c.joined = rs.joined;
    c.raced = rs.raced;
    c.placed = rs.placed;
    c.car_tick = rs.car_tick;
    c.address = f.slot_address[rs.slot] = replay_address(first_join_port + rs.slot);
  }
  if (s->col) {
    rallox_generate_cars(s);
    if (!car_masks_ready(s)) {
      replay_close(run.release());
      *problem = "the car masks (sprites/carA.png) cannot be built";
      return nullptr;
    }
  }
  if (!recording_open_sink(s, keep_recorded, &f, h.version)) {
    replay_close(run.release());
    *problem = "out of memory";
    return nullptr;
  }
  return run.release();
}

bool replay_step(replay_run* r) {
  if (r->over) return false;
  server_state* s = r->state.get();
  feeder& f = r->f;
  if (f.exhausted && s->stage == server_racing) f.stop = 1;  // the record ends here
  const bool racing = s->stage == server_racing;
  const auto step_start = std::chrono::steady_clock::now();
  r->now = server_step(s, r->now);
  if (racing) {
    r->tick_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - step_start).count();
  }
  if (s->stage == server_racing || s->stage == server_start_pause) r->started = true;
  if (s->stage == server_over ||
      (r->started && (s->stage == server_finish_pause || s->stage == server_race_start))) {
    r->over = true;
    r->failed = s->stage == server_over && s->status != 0;
  }
  return !r->over;
}

bool replay_tick(replay_run* r) {
  const int32_t tick = r->state->tick;
  while (replay_step(r)) {
    if (r->state->tick != tick) return true;
  }
  return false;
}

const server_state* replay_server(const replay_run* r) { return r->state.get(); }
uint64_t replay_time_ms(const replay_run* r) { return r->now; }
bool replay_over(const replay_run* r) { return r->over; }

void replay_close(replay_run* r) {
  if (!r) return;
  server_state* s = r->state.get();
  recording_close(s);
  for (SDL_Surface*& mask : s->cars) {
    if (mask) SDL_FreeSurface(mask);
    mask = nullptr;
  }
  if (s->fun) SDL_FreeSurface(s->fun);
  s->fun = nullptr;
  if (r->map) SDL_FreeSurface(r->map);
  if (r->packet) SDLNet_FreePacket(r->packet);
  if (r->devnull) std::fclose(r->devnull);
  delete r;
}

replay_result replay_record(const record_file& original, track* ring, replay_maps* maps) {
  const auto start = std::chrono::steady_clock::now();
  replay_result result;
  replay_run* run = replay_open(original, ring, &result.problem, maps);
  if (!run) return result;
  while (replay_step(run)) {
  }
  if (run->failed) {
    result.problem = "the server's step failed";
    replay_close(run);
    return result;
  }
  server_state* s = run->state.get();
  recording_stopped(s);
  const record_file again = parse_record(run->f.recorded.data(), run->f.recorded.size());
  result = compare_records(original, again);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.tick_seconds = run->tick_seconds;
  result.torn = original.status == record_torn;
  result.torn_problem = original.status == record_torn ? original.problem : "";
  result.stopped = again.has_end && again.end.how == end_stopped;
  result.end_tick = again.has_end ? again.end.end_tick : s->tick;
  result.ticks = again.has_end ? again.end.ticks : 0;
  if (again.has_end) {
    for (int k = 0; k < again.end.ranked; ++k) {
      const client& c = s->clients[again.end.ranking[k].slot];
      result.ranking.push_back(replay_rank{c.pseudo, again.end.ranking[k].score});
    }
  }
  replay_close(run);
  return result;
}
