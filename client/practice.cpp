#include "client/practice.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/parts.h"
#include "core/angle.h"
#include "driver/checkpoint_driver.h"
#include "server/recording.h"

namespace {

constexpr int32_t notice_ticks = 5000 / static_cast<int32_t>(tick_ms);
// The ghost's places looked at for the gap: this far either side of now.
constexpr int32_t gap_window_ticks = 700;
constexpr const char* practice_help =
    "F1 driver   M sound   F11 full screen   Escape leaves   practice alone";

ghost_frame place_of(const car& c) {
  double a = std::fmod(static_cast<double>(c.angle), 2 * pi);
  if (a < 0) a += 2 * pi;
  return ghost_frame{static_cast<int32_t>(c.x), static_cast<int32_t>(c.y),
                     static_cast<int32_t>(std::lround(a * 1000))};
}

}  // namespace

bool load_any_ghost(const std::string& path, track* ring, ghost_lap* g, std::string* error) {
  std::string as_ghost;
  if (load_ghost(path, g, &as_ghost)) return true;
  const record_file r = read_record(path);
  if (r.status == record_bad) {
    // Neither: say what is wrong with it as a ghost, unless it began as a record.
    *error = r.whole_bytes > 0 ? path + ": " + r.problem : as_ghost;
    return false;
  }
  if (!ghost_from_record(r, ring, g, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool practice_open(practice_state* p, client_state* c, const char* track_name,
                   const char* ghost_file, std::string* problem) {
  p->c = c;
  p->t = nullptr;
  // Without a track, a ghost given says which.
  ghost_lap given;
  std::string error;
  const bool has_given =
      ghost_file != nullptr && load_any_ghost(ghost_file, c->ring, &given, &error);
  if ((track_name == nullptr || *track_name == '\0') && has_given) track_name = given.track.c_str();
  if (track_name != nullptr && *track_name != '\0') {
    p->t = find_track(c->ring, track_name);
    if (p->t == nullptr) {
      *problem = std::string("no track \"") + track_name + "\" in the track list";
      return false;
    }
  } else {
    p->t = c->ring;
  }
  c->player.tracklist = const_cast<track*>(p->t);
  if (!player_race_begin(&c->player, 0)) {
    *problem = std::string(p->t->function_path) + ": cannot be loaded";
    return false;
  }
  c->driver = driver_state{};
  const char* shown = p->t->info1 != nullptr && p->t->info1[0] != '\0' && p->t->info1[0] != '\n'
                          ? p->t->info1
                          : p->t->name;
  size_t n = 0;
  for (; shown[n] != '\0' && shown[n] != '\n' && shown[n] != '\r' && n + 1 < sizeof p->title; ++n)
    p->title[n] = shown[n];
  p->title[n] = '\0';
  p->tick = p->lap_start_tick = p->laps_seen = 0;
  p->last_lap_ms = p->best_lap_ms = 0;
  p->split_ms = p->split_until_tick = 0;
  p->saved = 0;
  p->saved_until_tick = 0;
  p->problem.clear();
  p->ghost = ghost_lap{};
  p->ghost_file = ghost_path(ghost_folder(), p->t->name);
  const std::string from = ghost_file != nullptr ? ghost_file : p->ghost_file;
  ghost_lap g;
  if (ghost_file != nullptr ? has_given : load_any_ghost(from, c->ring, &g, &error)) {
    if (ghost_file != nullptr) g = given;
    if (g.track != p->t->name) {
      *problem = from + ": a ghost of \"" + g.track + "\", not of \"" + p->t->name + "\"";
      return false;
    }
    p->ghost = g;
  } else if (ghost_file != nullptr) {
    *problem = error;
    return false;
  }
  p->lap.clear();
  p->lap.reserve(static_cast<size_t>(max_ghost_ticks) + 1);
  p->lap.push_back(place_of(c->player.race.c));
  return true;
}

void practice_close(practice_state* p) { player_race_end(&p->c->player); }

int practice_keys(practice_state* p) {
  client_state* c = p->c;
  int accelerate = 0, brake = 0, left = 0, right = 0;
  const bool known = bot_ia(&c->driver, p->t->name, &c->player.race.c, c->player.race.fun,
                            &accelerate, &brake, &left, &right);
  c->driver_missing = !known;
  return c->driver_on && known ? compose_keys(accelerate, brake, left, right) : c->controls.keys;
}

void practice_tick(practice_state* p, int keys) {
  client_state* c = p->c;
  car& own = c->player.race.c;
  move_car(&own, keys, c->player.race.fun);
  ++p->tick;
  if (p->lap.size() < static_cast<size_t>(max_ghost_ticks) + 1) p->lap.push_back(place_of(own));
  if (own.laps <= p->laps_seen) return;
  // A lap, as the core counts it.
  const int32_t ticks = p->tick - p->lap_start_tick;
  const uint32_t lap_ms = static_cast<uint32_t>(ticks) * tick_ms;
  if (p->best_lap_ms > 0) {
    p->split_ms = static_cast<int32_t>(lap_ms) - static_cast<int32_t>(p->best_lap_ms);
    p->split_until_tick = p->tick + notice_ticks;
  }
  if (p->best_lap_ms == 0 || lap_ms < p->best_lap_ms) p->best_lap_ms = lap_ms;
  p->last_lap_ms = lap_ms;
  p->laps_seen = own.laps;
  p->lap_start_tick = p->tick;
  sound_lap(&c->sound);
  const bool whole = p->lap.size() == static_cast<size_t>(ticks) + 1;
  if (whole && (p->ghost.ticks == 0 || ticks < p->ghost.ticks)) {
    ghost_lap g;
    g.track = p->t->name;
    if (!file_checksum(p->t->function_path, &g.map_checksum)) g.map_checksum = 0;
    g.name = c->settings.name;
    g.colour = c->settings.colour;
    g.ticks = ticks;
    g.frames = p->lap;
    std::string error;
    if (save_ghost(g, p->ghost_file, &error)) {
      ++p->saved;
      p->saved_until_tick = p->tick + notice_ticks;
      p->problem.clear();
    } else {
      p->problem = error;
      std::fprintf(c->player.err, "the ghost cannot be saved : %s\n", error.c_str());
    }
    p->ghost = std::move(g);
  }
  const ghost_frame here = p->lap.back();
  p->lap.clear();
  p->lap.push_back(here);
}

int32_t practice_gap_ticks(const practice_state* p) {
  const std::vector<ghost_frame>& f = p->ghost.frames;
  if (f.empty()) return 0;
  const int32_t now = p->tick - p->lap_start_tick;
  const car& own = p->c->player.race.c;
  // The ghost's place nearest the own car, among those about the same time.
  int32_t best = -1;
  double best_d = 0;
  const int32_t last = static_cast<int32_t>(f.size()) - 1;
  for (int32_t k = now - gap_window_ticks; k <= now + gap_window_ticks; ++k) {
    if (k < 0 || k > last) continue;
    // The ghost's places are whole pixels, as the car's is here.
    const double dx = f[static_cast<size_t>(k)].x - static_cast<int>(own.x);
    const double dy = f[static_cast<size_t>(k)].y - static_cast<int>(own.y);
    const double d = dx * dx + dy * dy;
    // Of places alike (a car standing), the one nearest in time.
    if (best < 0 || d < best_d || (d == best_d && std::abs(k - now) < std::abs(best - now))) {
      best = k;
      best_d = d;
    }
  }
  return best < 0 ? 0 : now - best;
}

void practice_build_view(practice_state* p, client_view* v) {
  std::memset(v, 0, sizeof *v);
  client_state* c = p->c;
  const car& own = c->player.race.c;
  v->mode = view_race;
  const track_picture* shown = picture_for(c, p->t);
  if (shown != nullptr && shown->picture != nullptr) {
    v->picture = shown->picture;
    v->minimap = shown->minimap;
    double ax = 0, ay = 0;
    look_ahead(own, &ax, &ay);
    place_camera(own.x, own.y, ax, ay, v->picture->w, v->picture->h, &v->view_x, &v->view_y);
  }
  v->title = p->title;
  v->own = car_view{static_cast<int>(own.x), static_cast<int>(own.y), own.angle,
                    c->settings.colour,      own.braking != 0,        own.reversing != 0};
  v->own_shown = true;
  v->laps = own.laps;
  v->race_ms = static_cast<uint32_t>(p->tick) * tick_ms;
  v->last_lap_ms = p->last_lap_ms;
  v->best_lap_ms = p->best_lap_ms;
  v->split_shown = p->split_until_tick > p->tick;
  v->split_ms = p->split_ms;
  if (p->ghost.ticks > 0) {
    v->ghost_shown = true;
    v->ghost = ghost_at(p->ghost, p->tick - p->lap_start_tick);
  }
  v->help = true;
  v->help_text = practice_help;
  v->muted = c->sound.muted;
  v->driver = c->driver_on && !c->driver_missing;
  v->no_driver = c->driver_on && c->driver_missing;
  if (p->saved_until_tick > p->tick) {
    char time[16];
    format_race_time(static_cast<uint32_t>(p->ghost.ticks) * tick_ms, time, sizeof time);
    std::snprintf(p->notice, sizeof p->notice, "A new ghost: %s", time);
    v->notice = p->notice;
  } else if (p->ghost.ticks > 0) {
    char time[16];
    format_race_time(static_cast<uint32_t>(p->ghost.ticks) * tick_ms, time, sizeof time);
    const int32_t gap = practice_gap_ticks(p);
    const uint32_t off = static_cast<uint32_t>(gap < 0 ? -gap : gap) * tick_ms;
    std::snprintf(p->notice, sizeof p->notice, "Ghost: %.40s, %s   %c%u.%02u",
                  p->ghost.name.c_str(), time, gap < 0 ? '-' : '+', off / 1000, off / 10 % 100);
    v->notice = p->notice;
  }
}

int practice_run(client_state* c, const char* track_name, const char* ghost_file) {
  static practice_state p;
  std::string problem;
  if (!practice_open(&p, c, track_name, ghost_file, &problem)) {
    std::fprintf(c->player.err, "cannot practise : %s\n", problem.c_str());
    return 1;
  }
  uint32_t now = c->clock.now_ms(c->clock.context);
  const uint32_t go = now + countdown_steps * countdown_step_ms;
  uint32_t next_tick = go;
  bool shown_valid = false;
  int beeped = 0;
  for (;;) {
    c->input.poll(c->input.context, &c->controls);
    const client_controls& k = c->controls;
    if (k.quit || k.escape) break;
    if (k.toggle_full_screen) {
      client_toggle_full_screen(c);
      shown_valid = false;
    }
    if (k.redraw) shown_valid = false;
    if (k.toggle_sound) sound_set_muted(&c->sound, !c->sound.muted);
    if (k.toggle_driver) c->driver_on = !c->driver_on;
    now = c->clock.now_ms(c->clock.context);
    const bool counting = static_cast<int32_t>(go - now) > 0;
    int ticks = 0;
    while (!counting && static_cast<int32_t>(now - next_tick) >= 0 && ticks < 4) {
      practice_tick(&p, practice_keys(&p));
      next_tick += tick_ms;
      ++ticks;
    }
    if (!counting && static_cast<int32_t>(now - next_tick) >= 0) next_tick = now;  // far behind
    practice_build_view(&p, &c->next);
    if (counting) {
      c->next.mode = view_countdown;
      c->next.countdown = static_cast<int>((go - now + countdown_step_ms - 1) / countdown_step_ms);
      if (c->next.countdown != beeped) {
        beeped = c->next.countdown;
        sound_beep(&c->sound, false);
      }
    } else if (beeped != 0) {
      beeped = 0;
      sound_beep(&c->sound, true);
    }
    sound_engine(&c->sound, !counting, c->player.race.c.speed);
    if (!shown_valid || !same_frame(&c->next, &c->shown)) {
      draw_frame(c->screen, &c->kit, &c->next);
      SDL_Flip(c->screen);
      c->shown = c->next;
      shown_valid = true;
    }
    // A frame every second tick.
    c->clock.sleep(c->clock.context, 2 * tick_ms);
  }
  sound_engine(&c->sound, false, 0);
  practice_close(&p);
  return 0;
}
