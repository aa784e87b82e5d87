#include "client/ghost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/angle.h"
#include "core/font.h"
#include "core/number.h"
#include "replay/replay.h"
#include "server/server.h"

namespace {

constexpr const char* ghost_magic = "rallox ghost 1";
constexpr size_t ghost_line_size = 512;

// A line of at most ghost_line_size - 2 bytes, its newline taken off; false
// at the end or for a line too long.
bool read_line(FILE* f, char* line, bool* too_long) {
  *too_long = false;
  if (std::fgets(line, static_cast<int>(ghost_line_size), f) == nullptr) return false;
  const size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n') {
    line[n - 1] = '\0';
    return true;
  }
  if (!std::feof(f)) {
    *too_long = true;
    return false;
  }
  return true;
}

// "key value": the value after the key and one space.
const char* value_of(const char* line, const char* key) {
  const size_t n = std::strlen(key);
  if (std::strncmp(line, key, n) != 0 || line[n] != ' ') return nullptr;
  return line + n + 1;
}

// A whole number that ends its line or the field before a blank.
bool whole_number(const char* text, long low, long high, long* out) {
  if (text == nullptr) return false;
  const char* blank = std::strchr(text, ' ');
  int64_t v = 0;
  if (!whole_decimal(text, blank ? static_cast<size_t>(blank - text) : std::strlen(text), low, high,
                     &v))
    return false;
  *out = static_cast<long>(v);
  return true;
}

std::string shown_name(const char* name) {
  std::string s;
  for (const char* p = name; *p != '\0' && s.size() + 1 < ghost_name_size; ++p) s += shown_char(*p);
  return s;
}

// A car's place after each of its car ticks, from where the replay's steps
// left it: a step may replay several keys, and the ticks between two steps
// are drawn on the line between them.
struct sample {
  int32_t car_tick;
  float x, y, angle;
};

bool lap_frames(const std::vector<sample>& samples, int32_t from, int32_t ticks,
                std::vector<ghost_frame>* frames) {
  frames->clear();
  size_t k = 0;
  for (int32_t t = 0; t <= ticks; ++t) {
    const int32_t at = from + t;
    while (k + 1 < samples.size() && samples[k + 1].car_tick <= at) ++k;
    const sample& a = samples[k];
    const sample& b = k + 1 < samples.size() ? samples[k + 1] : samples[k];
    double f = 0;
    if (b.car_tick > a.car_tick && at > a.car_tick)
      f = static_cast<double>(at - a.car_tick) / (b.car_tick - a.car_tick);
    if (f > 1) f = 1;
    double turn = b.angle - a.angle;
    if (turn > pi) turn -= 2 * pi;
    if (turn < -pi) turn += 2 * pi;
    double angle = a.angle + turn * f;
    if (angle < 0) angle += 2 * pi;
    frames->push_back(ghost_frame{static_cast<int32_t>(a.x + (b.x - a.x) * f),
                                  static_cast<int32_t>(a.y + (b.y - a.y) * f),
                                  static_cast<int32_t>(std::lround(angle * 1000))});
  }
  return !frames->empty();
}

}  // namespace

std::string ghost_folder() {
  const char* set = std::getenv("RALLOX_GHOSTS");
  if (set != nullptr && *set != '\0') return set;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.rallox/ghosts";
}

std::string ghost_path(const std::string& folder, const char* track_name) {
  std::string name;
  for (const char* p = track_name; *p != '\0'; ++p) {
    const char ch = *p;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
        ch == '-' || ch == '_')
      name += ch;
  }
  return folder + "/" + (name.empty() ? "track" : name) + ".ghost";
}

bool save_ghost(const ghost_lap& g, const std::string& path, std::string* error) {
  // The folder and its parents.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = dir + ": " + std::strerror(errno);
      return false;
    }
  }
  const std::string part = path + ".new";
  FILE* f = std::fopen(part.c_str(), "w");
  if (f == nullptr) {
    *error = part + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(f, "%s\ntrack %s\nmap %08x\nname %s\ncolour %d\nticks %d\n", ghost_magic,
               g.track.c_str(), g.map_checksum, shown_name(g.name.c_str()).c_str(), g.colour,
               static_cast<int>(g.ticks));
  for (const ghost_frame& fr : g.frames)
    std::fprintf(f, "%d %d %d\n", static_cast<int>(fr.x), static_cast<int>(fr.y),
                 static_cast<int>(fr.angle_milli));
  const bool written = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(part.c_str(), path.c_str()) != 0) {
    *error = part + ": " + std::strerror(errno);
    std::remove(part.c_str());
    return false;
  }
  return true;
}

bool load_ghost(const std::string& path, ghost_lap* g, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  *g = ghost_lap{};
  char line[ghost_line_size];
  int number = 0;
  bool too_long = false;
  auto fail = [&](const char* what) {
    *error = path + ":" + std::to_string(number) + ": " + what;
    std::fclose(f);
    return false;
  };
  const char* keys[] = {"track", "map", "name", "colour", "ticks"};
  for (int k = -1; k < 5; ++k) {
    ++number;
    if (!read_line(f, line, &too_long)) return fail(too_long ? "a line too long" : "cut short");
    if (k < 0) {
      if (std::strcmp(line, ghost_magic) != 0) return fail("not a ghost (\"rallox ghost 1\")");
      continue;
    }
    const char* value = value_of(line, keys[k]);
    if (value == nullptr) return fail((std::string("no ") + keys[k]).c_str());
    long n = 0;
    switch (k) {
      case 0:
        if (*value == '\0') return fail("no track name");
        g->track = value;
        break;
      case 1: {
        char* end = nullptr;
        const unsigned long crc = std::strtoul(value, &end, 16);
        if (end == value || *end != '\0' || crc > 0xffffffffUL) return fail("a bad map checksum");
        g->map_checksum = static_cast<uint32_t>(crc);
        break;
      }
      case 2:
        g->name = shown_name(value);
        break;
      case 3:
        if (!whole_number(value, 0, 15, &n)) return fail("a colour from 0 to 15");
        g->colour = static_cast<int>(n);
        break;
      case 4:
        if (!whole_number(value, 1, max_ghost_ticks, &n)) return fail("a lap of 1 to 60000 ticks");
        g->ticks = static_cast<int32_t>(n);
        break;
    }
  }
  g->frames.reserve(static_cast<size_t>(g->ticks) + 1);
  for (int32_t t = 0; t <= g->ticks; ++t) {
    ++number;
    if (!read_line(f, line, &too_long)) return fail(too_long ? "a line too long" : "cut short");
    long x = 0, y = 0, a = 0;
    char* p = line;
    char* end = nullptr;
    x = std::strtol(p, &end, 10);
    const bool xs = end != p && *end == ' ';
    p = end;
    y = std::strtol(p, &end, 10);
    const bool ys = xs && end != p && *end == ' ';
    p = end;
    a = std::strtol(p, &end, 10);
    const bool as = ys && end != p && *end == '\0';
    if (!as || x < 0 || x > max_image_side || y < 0 || y > max_image_side || a < 0 || a > 6284)
      return fail("a place \"X Y ANGLE\" on the map");
    g->frames.push_back(
        ghost_frame{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(a)});
  }
  ++number;
  if (read_line(f, line, &too_long) || too_long) return fail("more places than the lap's ticks");
  std::fclose(f);
  return true;
}

bool ghost_from_record(const record_file& record, track* ring, ghost_lap* g, std::string* error) {
  replay_run* run = replay_open(record, ring, error);
  if (run == nullptr) return false;
  // Each slot's places since the lap before its last, and its best lap.
  static std::vector<sample> places[record_slots];
  int32_t seen_laps[record_slots] = {};
  int32_t lap_end[record_slots] = {};
  int best_slot = -1;
  int32_t best_ticks = 0;
  std::vector<ghost_frame> best;
  std::string best_name;
  int best_colour = 0;
  for (auto& v : places) v.clear();
  const server_state* s = replay_server(run);
  for (int i = 0; i < record.head.slot_count; ++i)
    lap_end[record.head.slots[i].slot % record_slots] = record.head.slots[i].car_tick;
  for (bool more = true; more;) {
    // The step that ends the race runs its last tick too.
    const bool racing = s->stage == server_racing;
    more = replay_step(run);
    const race_recording* r = s->recording;
    if (r == nullptr || !racing) continue;
    for (int i = 0; i < record_slots; ++i) {
      const client& c = s->clients[i];
      if (!c.active) continue;
      std::vector<sample>& v = places[i];
      if (r->laps_done[i] < seen_laps[i] ||
          (r->laps_done[i] == 0 && r->race_from[i] != lap_end[i])) {
        // A new player in the slot.
        v.clear();
        seen_laps[i] = 0;
        lap_end[i] = r->race_from[i];
      }
      if (v.empty() || v.back().car_tick != c.car_tick)
        v.push_back(sample{c.car_tick, c.car.x, c.car.y, c.car.angle});
      if (r->laps_done[i] == seen_laps[i]) continue;
      const int32_t from = lap_end[i];
      const int32_t ticks = ticks_after(r->last_lap[i], from);
      seen_laps[i] = r->laps_done[i];
      lap_end[i] = r->last_lap[i];
      if (ticks > 0 && ticks <= max_ghost_ticks && (best_slot < 0 || ticks < best_ticks) &&
          lap_frames(v, from, ticks, &best)) {
        best_slot = i;
        best_ticks = ticks;
        best_name = c.pseudo;
        best_colour = c.car.color;
      }
      // The next lap begins from the places about its start.
      while (v.size() > 2 && v[1].car_tick <= lap_end[i]) v.erase(v.begin());
    }
  }
  replay_close(run);
  if (best_slot < 0) {
    *error = "the record holds no whole lap";
    return false;
  }
  *g = ghost_lap{};
  g->track = record.head.track;
  g->map_checksum = record.head.map_checksum;
  g->name = shown_name(best_name.c_str());
  g->colour = ((best_colour % 16) + 16) % 16;
  g->ticks = best_ticks;
  g->frames = best;
  return true;
}

car_view ghost_at(const ghost_lap& g, int32_t tick) {
  if (g.frames.empty()) return car_view{};
  const size_t k = tick < 0                                       ? 0
                   : static_cast<size_t>(tick) >= g.frames.size() ? g.frames.size() - 1
                                                                  : static_cast<size_t>(tick);
  const ghost_frame& f = g.frames[k];
  return car_view{f.x, f.y, f.angle_milli / 1000.0, g.colour, false, false};
}
