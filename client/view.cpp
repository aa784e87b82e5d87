// What a frame of the client shows, built from its state: the mode, the
// cars (the others drawn between two "positions"), the head-up line, the
// ranking and the help.
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "client/ghost.h"
#include "client/parts.h"
#include "core/angle.h"

namespace {

constexpr double two_pi = 2 * pi;
// A car is predicted at most this many intervals past its last "positions".
constexpr uint32_t max_predicted_intervals = 2;

}  // namespace

void follow_sector(followed_car* f, int32_t s) {
  if (s < 0 || s >= sectors_per_lap) return;
  if (s > f->sector && s - f->sector <= max_sector_skip) {
    f->sector = s;
  } else if (s < f->sector && f->sector != 0 &&
             s + sectors_per_lap - f->sector <= max_sector_skip) {
    f->sector = s;
    ++f->laps;
  }
}

car_view drawn_car(const followed_car& f, uint32_t now_ms, uint32_t interval_ms) {
  car_view v = f.last;
  const uint32_t since = now_ms - f.heard_ms;
  if (interval_ms == 0) interval_ms = tick_ms;
  const double age = since < max_predicted_intervals * interval_ms
                         ? static_cast<double>(since)
                         : static_cast<double>(max_predicted_intervals * interval_ms);
  const double fade = since < interval_ms ? 1 - static_cast<double>(since) / interval_ms : 0;
  double x = f.last.x + f.offset_x * fade, y = f.last.y + f.offset_y * fade;
  double angle = f.last.angle + f.offset_angle * fade;
  if (f.moving) {
    x += f.speed_x * age;
    y += f.speed_y * age;
    angle += f.turn * age;
  }
  v.x = static_cast<int>(std::lround(x));
  v.y = static_cast<int>(std::lround(y));
  angle = std::fmod(angle, two_pi);
  v.angle = angle < 0 ? angle + two_pi : angle;
  return v;
}

int race_position(const client_state* c) {
  const car& own = c->player.race.c;
  const int32_t mine = own.laps * sectors_per_lap + own.sector;
  int ahead = 0;
  for (int i = 0; i < c->other_count; ++i)
    ahead += c->others[i].laps * sectors_per_lap + c->others[i].sector > mine;
  return 1 + ahead;
}

void client_build_view(const client_state* c, client_view* v) {
  std::memset(v, 0, sizeof *v);
  const player_state& p = c->player;
  const bool raced = c->races > 0;
  const uint32_t now = c->clock.now_ms(c->clock.context);
  const bool silent = p.stage == player_over || (p.stage == player_racing && !c->counting_down &&
                                                 now - c->last_heard_ms > silent_after_ms);
  if (silent) {
    v->mode = view_silent;
    v->message = p.end == player_send_failed ? "Cannot send to the server"
                 : p.end == player_quit      ? "This race cannot be shown"
                                             : "The server is not answering";
    v->detail = p.end == player_quit ? "Its track is missing here." : c->tried;
    v->keys = p.stage != player_over ? "Escape leaves"
              : p.end == player_send_failed
                  ? "Escape goes back to the start screen"
                  : "Return connects again, Escape goes back to the start screen";
    return;
  }
  if (p.stage == player_racing) {
    v->mode = c->counting_down ? view_countdown : view_race;
  } else if (c->ranking_shown) {
    v->mode = view_ranking;
  } else {
    v->mode = view_waiting;
    v->message = raced ? "Waiting for the next race" : "Waiting for the server";
    v->detail = c->server_shown;
    v->keys = "Escape leaves";
    return;
  }
  const track_picture* shown = picture_for(c, p.tracklist);
  const car& own = p.race.c;
  if (shown != nullptr && shown->picture != nullptr) {
    v->picture = shown->picture;
    v->minimap = shown->minimap;
    place_camera(own.x, own.y, c->ahead_x, c->ahead_y, v->picture->w, v->picture->h, &v->view_x,
                 &v->view_y);
  }
  v->title = c->title;
  v->own = car_view{static_cast<int>(own.x), static_cast<int>(own.y), own.angle,
                    c->settings.colour,      own.braking != 0,        own.reversing != 0};
  v->own_shown = true;
  const uint32_t interval = positions_interval_ms(c);
  for (int i = 0; i < c->other_count; ++i) v->others[i] = drawn_car(c->others[i], now, interval);
  v->other_count = c->other_count;
  const race_record& r = c->record;
  v->laps = own.laps;
  v->race_ms = c->counting_down ? 0 : (own_tick(p) - r.start_tick) * tick_ms;
  v->last_lap_ms = r.last_lap_ms;
  v->best_lap_ms = r.best_lap_ms;
  v->split_shown = r.split_until_ms != 0 && static_cast<int32_t>(r.split_until_ms - now) > 0;
  v->split_ms = r.split_ms;
  if (r.whole_field && r.positions_heard && v->mode == view_race) {
    v->position = race_position(c);
    v->field_size = c->other_count + 1;
  }
  const ghost_lap* g = c->ghost;
  const bool ghost_here =
      g != nullptr && g->ticks > 0 && p.tracklist != nullptr && g->track == p.tracklist->name;
  if (ghost_here && !c->ghost_hidden && v->mode == view_race) {
    v->ghost_shown = true;
    v->ghost = ghost_at(*g, static_cast<int32_t>(own_tick(p) - r.lap_start_tick));
  }
  // With a ghost for the track, the help line names its key.
  if (ghost_here)
    v->help_text = c->sound.muted
                       ? "F1 driver   M sound (muted)   G ghost   F11 full screen   Escape leaves"
                       : "F1 driver   M sound   G ghost   F11 full screen   Escape leaves";
  v->countdown = p.countdown_left + 1;
  std::memcpy(v->ranking, c->ranking, sizeof c->ranking);
  v->ranking_count = c->ranking_count;
  v->own_time_ms = r.own_time_ms;
  v->help = true;
  v->muted = c->sound.muted;
  if (c->escape_until_ms != 0 && static_cast<int32_t>(c->escape_until_ms - now) > 0)
    v->notice = "Escape again leaves the race";
  v->driver = c->driver_on && !c->driver_missing;
  v->no_driver = c->driver_on && c->driver_missing;
}
