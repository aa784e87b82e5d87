#include "client/watch.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/parts.h"
#include "core/font.h"
#include "replay/replay.h"
#include "server/server.h"

namespace {

constexpr uint32_t watch_frame_ms = 14;  // a frame every second tick at the normal speed
constexpr const char* watch_keys =
    "Space pause   + - speed   . one tick   1-9 lap   Tab next car   Escape leaves";

int32_t score_of(const watch_car& c) { return c.c.laps * sectors_per_lap + c.c.sector; }

void take_cars(watch_state* w) {
  const server_state* s = replay_server(w->run);
  for (int i = 0; i < record_slots; ++i) {
    watch_car& wc = w->cars[i];
    wc.active = s->clients[i].active != 0;
    if (!wc.active) continue;
    wc.c = s->clients[i].car;
    std::snprintf(wc.name, sizeof wc.name, "%s", s->clients[i].pseudo);
    for (char* ch = wc.name; *ch; ++ch) *ch = shown_char(*ch);
  }
}

// Each slot's laps as the server's own record of the race counts them: a
// lap's time from the car ticks of its end and of the lap before.
void follow_laps(watch_state* w) {
  const server_state* s = replay_server(w->run);
  const race_recording* r = s->recording;
  if (r == nullptr) return;
  for (int i = 0; i < record_slots; ++i) {
    watch_slot& ws = w->slots[i];
    if (!s->clients[i].active) continue;
    if (r->laps_done[i] < ws.laps_seen || (r->laps_done[i] == 0 && ws.lap_end != r->race_from[i])) {
      ws = watch_slot{};  // a new player in the slot
      ws.lap_end = r->race_from[i];
    }
    if (r->laps_done[i] == ws.laps_seen) continue;
    const uint32_t lap =
        static_cast<uint32_t>(ticks_after(r->last_lap[i], ws.lap_end)) * tick_delay_ms;
    if (ws.best_lap_ms != 0) {
      ws.split_ms = static_cast<int32_t>(lap) - static_cast<int32_t>(ws.best_lap_ms);
      ws.split_until_ms = static_cast<uint64_t>(w->clock_ms) + split_shown_ms;
    }
    ws.last_lap_ms = lap;
    if (ws.best_lap_ms == 0 || lap < ws.best_lap_ms) ws.best_lap_ms = lap;
    ws.laps_seen = r->laps_done[i];
    ws.lap_end = r->last_lap[i];
  }
}

void follow_someone(watch_state* w) {
  if (w->followed >= 0 && w->cars[w->followed].active) return;
  for (int i = 0; i < record_slots; ++i) {
    if (w->cars[i].active) {
      w->followed = i;
      return;
    }
  }
}

void make_ranking(watch_state* w) {
  int slots[record_slots];
  int n = 0;
  if (w->record->has_end) {
    for (int k = 0; k < w->record->end.ranked && n < max_ranking; ++k)
      slots[n++] = w->record->end.ranking[k].slot;
  } else {
    // A record torn before its end: the field as it stood.
    for (int i = 0; i < record_slots; ++i)
      if (w->cars[i].active) slots[n++] = i;
    for (int a = 1; a < n; ++a)
      for (int b = a; b > 0 && score_of(w->cars[slots[b]]) > score_of(w->cars[slots[b - 1]]); --b) {
        const int t = slots[b];
        slots[b] = slots[b - 1];
        slots[b - 1] = t;
      }
    if (n > max_ranking) n = max_ranking;
  }
  for (int k = 0; k < n; ++k) {
    const watch_car& c = w->cars[slots[k] % record_slots];
    ranking_line& line = w->ranking[k];
    std::snprintf(line.name, sizeof line.name, "%s", c.name);
    line.laps = w->record->has_end ? w->record->end.ranking[k].score / sectors_per_lap : c.c.laps;
    line.colour = c.c.color;
    line.own = slots[k] == w->followed;
  }
  w->ranking_count = n;
}

// Runs the step due next, with what the watch follows of it.
void step_once(watch_state* w) {
  const double at = static_cast<double>(replay_time_ms(w->run));
  const int32_t tick = replay_server(w->run)->tick;
  const bool more = replay_step(w->run);
  if (w->clock_ms < at) w->clock_ms = at;
  if (replay_server(w->run)->tick != tick) ++w->ticks;
  if (more) take_cars(w);
  follow_laps(w);
  follow_someone(w);
  if (!more && !w->finished) {
    w->finished = true;
    // The race's last tick ended it, and its laps are the ranking's: the
    // cars stay where the tick before left them.
    if (w->record->has_end) {
      for (int k = 0; k < w->record->end.ranked; ++k) {
        watch_car& wc = w->cars[w->record->end.ranking[k].slot % record_slots];
        wc.c.laps = w->record->end.ranking[k].score / sectors_per_lap;
        wc.c.sector = w->record->end.ranking[k].score % sectors_per_lap;
      }
    }
    make_ranking(w);
  }
}

bool start_run(watch_state* w, std::string* problem) {
  w->run = replay_open(*w->record, w->ring, problem);
  if (w->run == nullptr) return false;
  w->clock_ms = 0;
  w->ticks = 0;
  w->finished = false;
  w->ranking_count = 0;
  for (watch_slot& ws : w->slots) ws = watch_slot{};
  for (watch_car& wc : w->cars) wc = watch_car{};
  const record_head& h = w->record->head;
  for (int i = 0; i < h.slot_count; ++i)
    w->slots[h.slots[i].slot % record_slots].lap_end = h.slots[i].car_tick;
  return true;
}

}  // namespace

bool watch_open(watch_state* w, const record_file* record, track* ring, std::string* problem) {
  *w = watch_state{};
  w->record = record;
  w->ring = ring;
  w->followed = -1;
  w->speed = watch_normal_speed;
  w->raced = find_track(ring, record->head.track);
  if (!start_run(w, problem)) return false;
  const track* t = w->raced;
  const char* shown =
      t != nullptr && t->info1 != nullptr && t->info1[0] != '\0' && t->info1[0] != '\n'
          ? t->info1
          : record->head.track;
  size_t n = 0;
  for (; shown[n] != '\0' && shown[n] != '\n' && shown[n] != '\r' && n + 1 < sizeof w->title; ++n)
    w->title[n] = shown[n];
  w->title[n] = '\0';
  // The race's start: its first step places the cars.
  step_once(w);
  return true;
}

void watch_close(watch_state* w) {
  replay_close(w->run);
  w->run = nullptr;
}

void watch_advance(watch_state* w, double real_ms) {
  if (w->paused || w->run == nullptr) return;
  const double until = w->clock_ms + real_ms * watch_speeds[w->speed] / 100.0;
  while (!replay_over(w->run) && static_cast<double>(replay_time_ms(w->run)) <= until) step_once(w);
  if (!replay_over(w->run)) w->clock_ms = until;
}

void watch_step_tick(watch_state* w) {
  if (w->run == nullptr) return;
  const int32_t ticks = w->ticks;
  while (!replay_over(w->run) && w->ticks == ticks) step_once(w);
}

bool watch_jump_to_lap(watch_state* w, int lap) {
  const int followed = w->followed;
  replay_close(w->run);
  w->run = nullptr;
  std::string problem;
  if (!start_run(w, &problem)) return false;
  w->followed = followed;
  step_once(w);
  const server_state* s = replay_server(w->run);
  while (!replay_over(w->run)) {
    const bool racing = s->stage == server_racing && w->ticks > 0;
    if (racing && w->followed >= 0 && w->cars[w->followed].active &&
        w->cars[w->followed].c.laps >= lap - 1)
      break;
    step_once(w);
  }
  return true;
}

void watch_next_car(watch_state* w) {
  for (int k = 1; k <= record_slots; ++k) {
    const int i = (w->followed + k + record_slots) % record_slots;
    if (w->cars[i].active) {
      w->followed = i;
      break;
    }
  }
  if (w->finished) make_ranking(w);
}

void watch_change_speed(watch_state* w, int change) {
  w->speed += change;
  if (w->speed < 0) w->speed = 0;
  if (w->speed >= watch_speed_count) w->speed = watch_speed_count - 1;
}

int32_t watch_tick(const watch_state* w) { return replay_server(w->run)->tick; }

void watch_build_view(watch_state* w, const client_state* c, client_view* v) {
  std::memset(v, 0, sizeof *v);
  const server_state* s = replay_server(w->run);
  v->mode = w->finished                      ? view_ranking
            : s->stage == server_racing      ? view_race
            : s->stage == server_start_pause ? view_countdown
                                             : view_race;
  const bool own = w->followed >= 0 && w->cars[w->followed].active;
  const car* followed = own ? &w->cars[w->followed].c : nullptr;
  const track_picture* shown = picture_for(c, w->raced);
  if (shown != nullptr && shown->picture != nullptr) {
    v->picture = shown->picture;
    v->minimap = shown->minimap;
    double ax = 0, ay = 0;
    if (followed != nullptr) look_ahead(*followed, &ax, &ay);
    const double x = followed ? followed->x : v->picture->w / 2.0;
    const double y = followed ? followed->y : v->picture->h / 2.0;
    place_camera(x, y, ax, ay, v->picture->w, v->picture->h, &v->view_x, &v->view_y);
  }
  v->title = w->title;
  int32_t own_score = 0;
  if (followed != nullptr) {
    v->own = car_view{static_cast<int>(followed->x),
                      static_cast<int>(followed->y),
                      followed->angle,
                      followed->color,
                      followed->braking != 0,
                      followed->reversing != 0};
    v->own_shown = true;
    own_score = score_of(w->cars[w->followed]);
  }
  int ahead = 0;
  for (int i = 0; i < record_slots; ++i) {
    const watch_car& wc = w->cars[i];
    if (!wc.active || i == w->followed) continue;
    if (score_of(wc) > own_score) ++ahead;
    if (v->other_count >= max_other_cars) continue;
    v->others[v->other_count++] =
        car_view{static_cast<int>(wc.c.x), static_cast<int>(wc.c.y), wc.c.angle, wc.c.color,
                 wc.c.braking != 0,        wc.c.reversing != 0};
  }
  if (own) {
    const watch_slot& ws = w->slots[w->followed];
    v->laps = followed->laps;
    v->last_lap_ms = ws.last_lap_ms;
    v->best_lap_ms = ws.best_lap_ms;
    v->split_shown = ws.split_until_ms > static_cast<uint64_t>(w->clock_ms);
    v->split_ms = ws.split_ms;
    if (v->mode == view_race || v->mode == view_ranking) {
      v->position = 1 + ahead;
      v->field_size = v->other_count + 1;
    }
    if (ws.laps_seen > 0 && s->recording != nullptr)
      v->own_time_ms =
          static_cast<uint32_t>(ticks_after(ws.lap_end, s->recording->race_from[w->followed])) *
          tick_delay_ms;
  }
  const int32_t start = w->record->head.start_tick;
  v->race_ms = v->mode == view_countdown
                   ? 0
                   : static_cast<uint32_t>(ticks_after(s->tick, start)) * tick_delay_ms;
  if (v->mode == view_countdown) {
    const double left = static_cast<double>(s->due_ms) - w->clock_ms;
    v->countdown = left <= 0 ? 0 : static_cast<int>(std::ceil(left / 1000.0));
    if (v->countdown > countdown_steps) v->countdown = countdown_steps;
  }
  std::memcpy(v->ranking, w->ranking, sizeof w->ranking);
  v->ranking_count = w->ranking_count;
  v->help = true;
  v->help_text = watch_keys;
  const int hundredths = watch_speeds[w->speed];
  char speed[16];
  if (hundredths % 100 == 0) {
    std::snprintf(speed, sizeof speed, "x%d", hundredths / 100);
  } else {
    std::snprintf(speed, sizeof speed, "x%.2f", hundredths / 100.0);
  }
  std::snprintf(w->notice, sizeof w->notice, "%.60s   %s   %s",
                own ? w->cars[w->followed].name : "nobody",
                w->paused     ? "paused"
                : w->finished ? "the end"
                              : "watching",
                speed);
  v->notice = w->notice;
}

int watch_record(client_state* c, const char* path) {
  static record_file record;  // the whole race's events
  record = read_record(path);
  if (record.status == record_bad) {
    std::fprintf(c->player.err, "cannot watch %s : %s\n", path, record.problem.c_str());
    return 1;
  }
  if (record.status == record_torn && isatty(2))
    std::fprintf(c->player.err, "%s : %s; watching its whole part\n", path, record.problem.c_str());
  static watch_state w;
  std::string problem;
  if (!watch_open(&w, &record, c->ring, &problem)) {
    std::fprintf(c->player.err, "cannot watch %s : %s\n", path, problem.c_str());
    return 1;
  }
  uint32_t last = c->clock.now_ms(c->clock.context);
  bool shown_valid = false;
  for (;;) {
    c->input.poll(c->input.context, &c->controls);
    const client_controls& k = c->controls;
    if (k.quit || k.escape) break;
    if (k.toggle_full_screen) {
      client_toggle_full_screen(c);
      shown_valid = false;
    }
    // The title and the notice are written in place: a key that may change
    // them draws the frame again.
    if (k.redraw || k.pause || k.speed_change || k.next_car || k.step_tick || k.jump_lap)
      shown_valid = false;
    if (k.pause) w.paused = !w.paused;
    if (k.speed_change != 0) watch_change_speed(&w, k.speed_change);
    if (k.next_car) watch_next_car(&w);
    if (k.step_tick) {
      w.paused = true;
      watch_step_tick(&w);
    }
    if (k.jump_lap > 0 && !watch_jump_to_lap(&w, k.jump_lap)) break;
    const uint32_t now = c->clock.now_ms(c->clock.context);
    watch_advance(&w, now - last);
    last = now;
    watch_build_view(&w, c, &c->next);
    if (!shown_valid || !same_frame(&c->next, &c->shown)) {
      draw_frame(c->screen, &c->kit, &c->next);
      SDL_Flip(c->screen);
      c->shown = c->next;
      shown_valid = true;
    }
    c->clock.sleep(c->clock.context, watch_frame_ms);
  }
  watch_close(&w);
  return 0;
}
