#include "server/recording.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "record/results.h"
#include "server/server.h"

namespace {

int64_t system_ms(void*) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

record_writer* writer_of(server_state* s) {
  return s->recording && s->recording->racing ? &s->recording->writer : nullptr;
}

// A failure of the recording is said once per race, on standard error; the
// race goes on without its record.
void report_failure(server_state* s) {
  race_recording* r = s->recording;
  if (r->writer.failed && r->writer.error[0]) {
    error_line(s, "record %s: %s\n", r->file_name, r->writer.error);
    r->writer.error[0] = 0;
  }
}

bool open_common(server_state* s) {
  race_recording* r = new (std::nothrow) race_recording();
  if (!r || !record_writer_init(&r->writer, recording_buffer_size)) {
    delete r;
    error_line(s, "records: out of memory\n");
    return false;
  }
  r->wall_ms = system_ms;
  r->version = record_version;
  s->recording = r;
  return true;
}

int32_t lap_ticks(int32_t from, int32_t to) { return ticks_after(to, from); }

// The oldest records removed while the folder is past its cap, each said
// on standard error.
void trim(server_state* s) {
  const race_recording* r = s->recording;
  for (const std::string& name : trim_records(r->folder, r->cap)) {
    error_line(s, "record %s removed: the records take more than their cap\n", name.c_str());
  }
}

// How far behind the server tick a join's clock was placed (a draw).
uint32_t clock_behind(const server_state* s, const client& c) {
  const int32_t behind = ticks_after(s->tick, c.tick);
  return behind > 0 ? static_cast<uint32_t>(behind) : 0;
}

}  // namespace

namespace {

constexpr int check_words = 8;

// What a slot's check is made of.
void check_words_of(const client& c, uint32_t (&bits)[check_words]) {
  std::memcpy(&bits[0], &c.car.x, 4);
  std::memcpy(&bits[1], &c.car.y, 4);
  std::memcpy(&bits[2], &c.car.angle, 4);
  std::memcpy(&bits[3], &c.car.speed, 4);
  bits[4] = static_cast<uint32_t>(c.car.laps);
  bits[5] = static_cast<uint32_t>(c.car.sector);
  bits[6] = static_cast<uint32_t>(c.tick);
  bits[7] = static_cast<uint32_t>(c.car_tick);
}

constexpr uint64_t check_start = 0x243f6a8885a308d3ull;
inline uint64_t check_step(uint64_t h, uint32_t b) {
  h = (h ^ b) * 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 31);
}
inline uint8_t check_of(uint64_t h) {
  return static_cast<uint8_t>((h ^ (h >> 17) ^ (h >> 41)) & 3);
}

}  // namespace

uint8_t slot_check(const client& c) {
  uint32_t bits[check_words];
  check_words_of(c, bits);
  uint64_t h = check_start;
  for (uint32_t b : bits) h = check_step(h, b);
  return check_of(h);
}

void slot_checks(const server_state* s, uint32_t slots, uint8_t* checks) {
  // Four slots at a time, their chains side by side: each is slot_check's.
  constexpr int lanes = 4;
  int taken[record_slots];
  int n = 0;
  for (int i = 0; i < max_clients; ++i) {
    if (slots & (1u << i)) taken[n++] = i;
  }
  for (int k = 0; k < n; k += lanes) {
    const int m = n - k < lanes ? n - k : lanes;
    uint32_t bits[lanes][check_words];
    for (int j = 0; j < lanes; ++j) {
      if (j < m) {
        check_words_of(s->clients[taken[k + j]], bits[j]);
      } else {
        std::memset(bits[j], 0, sizeof bits[j]);
      }
    }
    uint64_t h0 = check_start, h1 = check_start, h2 = check_start, h3 = check_start;
    for (int r = 0; r < check_words; ++r) {
      h0 = check_step(h0, bits[0][r]);
      h1 = check_step(h1, bits[1][r]);
      h2 = check_step(h2, bits[2][r]);
      h3 = check_step(h3, bits[3][r]);
    }
    const uint64_t h[lanes] = {h0, h1, h2, h3};
    for (int j = 0; j < m; ++j) checks[taken[k + j]] = check_of(h[j]);
  }
}

bool file_checksum(const char* path, uint32_t* crc) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buffer[1 << 14];
  uint32_t c = 0;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) c = crc32_update(c, buffer, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  *crc = c;
  return ok;
}

bool recording_open(server_state* s, const char* folder, uint64_t cap) {
  if (std::strlen(folder) == 0 || std::strlen(folder) >= sizeof s->recording->folder) {
    error_line(s, "RALLOX_RECORDS: no usable folder name\n");
    return false;
  }
  struct stat st;
  if (stat(folder, &st) != 0) {
    if (mkdir(folder, 0755) != 0) {
      error_line(s, "RALLOX_RECORDS: %s: %s\n", folder, std::strerror(errno));
      return false;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    error_line(s, "RALLOX_RECORDS: %s: not a folder\n", folder);
    return false;
  }
  if (!open_common(s)) return false;
  std::snprintf(s->recording->folder, sizeof s->recording->folder, "%s", folder);
  s->recording->cap = cap;
  s->recording->writer.cap = cap;
  return true;
}

bool recording_open_sink(server_state* s, record_sink sink, void* context, uint16_t version) {
  if (!open_common(s)) return false;
  s->recording->sink = sink;
  s->recording->sink_context = context;
  s->recording->version = version;
  return true;
}

void recording_stopped(server_state* s) {
  race_recording* r = s->recording;
  if (!r) return;
  if (r->racing) {
    record_end end;
    std::memset(&end, 0, sizeof end);
    end.how = end_stopped;
    end.end_tick = s->tick;
    end.end_time_ms = r->wall_ms(r->wall_context);
    record_finish(&r->writer, end);
    report_failure(s);
    r->racing = false;
  }
}

void recording_close(server_state* s) {
  race_recording* r = s->recording;
  if (!r) return;
  recording_stopped(s);
  record_writer_free(&r->writer);
  delete r;
  s->recording = nullptr;
}

void recording_race_start(server_state* s, uint8_t stage) {
  race_recording* r = s->recording;
  if (!r) return;
  if (r->racing) record_abandon(&r->writer);
  r->racing = false;
  r->start_ms = r->wall_ms(r->wall_context);
  r->late_ms = r->late_written = 0;

  static record_head head;  // 5 KB: not on the stack, made once per race
  std::memset(&head, 0, sizeof head);
  head.version = r->version;
  std::snprintf(head.track, sizeof head.track, "%s", s->tracklist->name);
  head.start_x = s->tracklist->start_x;
  head.start_y = s->tracklist->start_y;
  head.start_angle = s->tracklist->start_angle;
  if (!file_checksum(s->tracklist->function_path, &head.map_checksum)) head.map_checksum = 0;
  head.laps = s->nb_laps;
  head.network_speed = s->network_speed;
  head.collisions = s->col ? 1 : 0;
  head.start_tick = s->tick;
  head.start_time_ms = r->start_ms;
  head.joins = s->joins;
  head.stage = stage;
  for (int i = 0; i < max_clients; ++i) {
    const client& c = s->clients[i];
    r->race_from[i] = r->last_lap[i] = c.car_tick;
    r->best_lap[i] = -1;
    r->laps_done[i] = 0;
    if (!c.active) continue;
    record_slot& rs = head.slots[head.slot_count++];
    rs.slot = static_cast<uint8_t>(i);
    std::memcpy(rs.name, c.pseudo, sizeof rs.name);
    rs.name[sizeof rs.name - 1] = 0;
    rs.joined = c.joined;
    rs.tick = c.tick;
    rs.car_tick = c.car_tick;
    rs.raced = static_cast<uint8_t>(c.raced);
    rs.placed = static_cast<uint8_t>(c.placed);
    rs.state = c.car;
  }

  if (r->sink) {
    r->racing = record_begin_sink(&r->writer, r->sink, r->sink_context, head);
    r->file_name[0] = 0;
    return;
  }
  trim(s);
  std::string name = record_file_name(r->start_ms, s->tracklist->name, s->tick);
  std::snprintf(r->file_name, sizeof r->file_name, "%s", name.c_str());
  const std::string path = std::string(r->folder) + "/" + r->file_name;
  r->racing = record_begin(&r->writer, path.c_str(), head);
  if (!r->racing) report_failure(s);
}

void recording_stage(server_state* s, uint8_t stage) {
  if (record_writer* w = writer_of(s)) record_stage(w, stage);
}

void recording_step(server_state* s, uint64_t now) {
  record_writer* w = writer_of(s);
  if (!w) return;
  race_recording* r = s->recording;
  if (now > s->due_ms) r->late_ms += now - s->due_ms;
  if (r->late_ms != r->late_written && r->late_ms <= UINT32_MAX) {
    record_clock(w, static_cast<uint32_t>(r->late_ms));
    r->late_written = r->late_ms;
  }
}

void recording_again(server_state* s, int slot) {
  if (record_writer* w = writer_of(s)) record_again(w, slot, clock_behind(s, s->clients[slot]));
}

void recording_join(server_state* s, int slot) {
  record_writer* w = writer_of(s);
  if (!w) return;
  const client& c = s->clients[slot];
  record_join(w, slot, c.pseudo, strnlen(c.pseudo, pseudo_max_length),
              static_cast<uint16_t>(c.car.color), clock_behind(s, c));
  race_recording* r = s->recording;
  r->race_from[slot] = r->last_lap[slot] = c.car_tick;
  r->best_lap[slot] = -1;
  r->laps_done[slot] = 0;
}

void recording_leave(server_state* s, int slot) {
  if (record_writer* w = writer_of(s)) record_leave(w, slot);
}

void recording_timeout(server_state* s, int slot) {
  if (record_writer* w = writer_of(s)) record_timeout(w, slot);
}

void recording_keys(server_state* s, int slot, const char* keys, size_t replayed, int32_t x,
                    int32_t y) {
  record_writer* w = writer_of(s);
  if (!w) return;
  const car& c = s->clients[slot].car;
  const int32_t dx = static_cast<int32_t>(static_cast<uint32_t>(x) -
                                          static_cast<uint32_t>(truncate_coordinate(c.x)));
  const int32_t dy = static_cast<int32_t>(static_cast<uint32_t>(y) -
                                          static_cast<uint32_t>(truncate_coordinate(c.y)));
  if (replayed == 0 && dx == 0 && dy == 0) return;  // changed nothing
  int values[record_max_keys];
  if (replayed > record_max_keys) replayed = record_max_keys;
  for (size_t i = 0; i < replayed; ++i) values[i] = key_value(keys[i]);
  record_keys(w, slot, values, replayed, dx, dy);
}

void recording_lap(server_state* s, int slot) {
  race_recording* r = s->recording;
  if (!r || !r->racing) return;
  const int32_t now = s->clients[slot].car_tick;
  const int32_t lap = lap_ticks(r->last_lap[slot], now);
  if (r->best_lap[slot] < 0 || lap < r->best_lap[slot]) r->best_lap[slot] = lap;
  r->last_lap[slot] = now;
  ++r->laps_done[slot];
}

void recording_correction(server_state* s, int slot) {
  if (record_writer* w = writer_of(s)) record_correction(w, slot);
}

void recording_sent(server_state* s, const IPaddress& to, const uint8_t* data, size_t size) {
  record_writer* w = writer_of(s);
  if (!w) return;
  // Most sends go to the slots in order: the slot after the last one is
  // tried before the whole table.
  race_recording* r = s->recording;
  const int next = (r->last_sent_slot + 1) % max_clients;
  const client& c = s->clients[next];
  const int slot = c.active && same_address(c.address, to) ? next : lookup(s, to);
  if (slot >= 0) r->last_sent_slot = slot;
  record_sent(w, slot, data, size);
}

bool recording_positions(server_state* s, const uint8_t* entries, const size_t* entry_start) {
  record_writer* w = writer_of(s);
  if (!w || !record_folds_positions(w)) return false;
  sent_entries_fold(&s->recording->entries, entries, entry_start);
  return true;
}

void recording_positions_sent(server_state* s, int slot, const uint8_t* data, size_t size) {
  if (record_writer* w = writer_of(s)) {
    record_sent_positions(w, slot, data, size, positions_header_size, s->recording->entries);
  }
}

void recording_tick(server_state* s) {
  record_writer* w = writer_of(s);
  if (!w) return;
  uint8_t checks[record_slots] = {};
  slot_checks(s, w->active, checks);
  record_end_tick(w, checks);
}

void recording_finish(server_state* s, const int* slots, const int32_t* scores, int ranked) {
  race_recording* r = s->recording;
  if (!r || !r->racing) return;
  record_end end;
  std::memset(&end, 0, sizeof end);
  end.how = end_finished;
  end.end_tick = s->tick;
  end.end_time_ms = r->wall_ms(r->wall_context);
  end.ranked = ranked;
  for (int k = 0; k < ranked && k < 10; ++k) {
    end.ranking[k].slot = static_cast<uint8_t>(slots[k]);
    end.ranking[k].score = scores[k];
  }
  record_finish(&r->writer, end);
  report_failure(s);
  const bool whole = !r->writer.failed;
  r->racing = false;
  if (r->sink) return;

  race_result result;
  result.track = s->tracklist->name;
  result.start_ms = r->start_ms;
  result.end_ms = end.end_time_ms;
  result.record = whole ? r->file_name : "";
  for (int i = 0; i < max_clients; ++i) {
    const client& c = s->clients[i];
    if (!c.active) continue;
    result_player p;
    p.name = std::string(c.pseudo, strnlen(c.pseudo, pseudo_max_length));
    p.color = c.car.color;
    p.laps = c.car.laps;
    p.score = c.car.laps * 32 + c.car.sector;
    for (int k = 0; k < ranked; ++k) {
      if (slots[k] != i) continue;
      p.rank = k + 1;
      p.score = scores[k];
      p.laps = scores[k] >> 5;  // the ranking set laps to -1
    }
    if (r->laps_done[i] > 0) {
      p.race_time_ms =
          static_cast<int64_t>(lap_ticks(r->race_from[i], r->last_lap[i])) * tick_delay_ms;
    }
    if (r->best_lap[i] >= 0) p.best_lap_ms = static_cast<int64_t>(r->best_lap[i]) * tick_delay_ms;
    result.players.push_back(p);
  }
  std::string error;
  if (!append_result(std::string(r->folder) + "/" + results_file_name, result, &error)) {
    error_line(s, "results: %s\n", error.c_str());
  }
  trim(s);
}

void recording_flush(server_state* s) {
  record_writer* w = writer_of(s);
  if (!w) return;
  record_flush(w);
  report_failure(s);
}
