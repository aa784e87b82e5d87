// The client's state and its races: loading, the connection, the keys and the
// F1 driver, the camera, the sounds, and the loop of passes and frames (its
// tap on the seam in tap.cpp, what a frame shows in view.cpp).
#include "client/client.h"

#include <SDL_image.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "client/ghost.h"
#include "client/parts.h"
#include "core/angle.h"
#include "core/font.h"
#include "core/image.h"
#include "core/sdl.h"
#include "driver/checkpoint_rows.h"
#include "protocol/protocol.h"

namespace {

// Datagrams dropped at most before a new "connect" (a socket holds fewer).
constexpr int max_stale_datagrams = 4096;
// The first frames are expected to take this long, until one is measured.
constexpr uint32_t first_frame_estimate_ms = 2;
constexpr const char* font_path = "sprites/font.png";
// The camera turns to a new look-ahead over about camera_ease_ms.
constexpr double camera_ease_ms = 400;
// Race frames start at least this long apart: every second 7 ms step, with
// room for the steps' own unevenness.
constexpr uint32_t race_frame_gap_ms = 12;

// The look-ahead eases toward where the car is heading.
void move_camera(client_state* c, uint32_t now) {
  const car& own = c->player.race.c;
  double x = 0, y = 0;
  look_ahead(own, &x, &y);
  const double elapsed = static_cast<double>(now - c->camera_ms);
  const double k = elapsed >= camera_ease_ms ? 1 : elapsed / camera_ease_ms;
  c->ahead_x += (x - c->ahead_x) * k;
  c->ahead_y += (y - c->ahead_y) * k;
  c->camera_ms = now;
}

// What changes when the machine starts a race; from_countdown when it
// starts with its countdown (a new race), not joined under way.
void race_started(client_state* c, bool from_countdown) {
  ++c->races;
  c->race_passes = 0;
  c->ranking_shown = false;
  c->driver = driver_state{};
  const track* t = c->player.tracklist;
  c->record = race_record{};
  c->record.start_tick = c->record.lap_start_tick = c->player.raced_tick;
  c->record.whole_field = from_countdown;
  c->ahead_x = c->ahead_y = 0;
  if (from_countdown) {
    // The server puts every car on the start line: the field of the last
    // race is shown there until the first "positions".
    for (int i = 0; i < c->other_count; ++i) {
      car_view& v = c->others[i].last;
      v.x = t->start_x;
      v.y = t->start_y;
      v.angle = start_angle_radians(t->start_angle);
      v.braking = v.reversing = false;
      c->others[i].moving = false;
      c->others[i].offset_x = c->others[i].offset_y = c->others[i].offset_angle = 0;
    }
  } else {
    c->other_count = 0;
  }
  // The ghost saved for this track, if any.
  if (!c->ghost_given && c->ghost_dir[0] != '\0') {
    if (c->ghost == nullptr) c->ghost = new ghost_lap;
    std::string error;
    if (!load_ghost(ghost_path(c->ghost_dir, t->name), c->ghost, &error)) *c->ghost = ghost_lap{};
  }
  const char* shown =
      t->info1 != nullptr && t->info1[0] != '\0' && t->info1[0] != '\n' ? t->info1 : t->name;
  size_t n = 0;
  for (; shown[n] != '\0' && shown[n] != '\n' && shown[n] != '\r' && n + 1 < sizeof c->title; ++n)
    c->title[n] = shown[n];
  c->title[n] = '\0';
}

uint32_t sdl_now(void*) { return SDL_GetTicks(); }

void sdl_sleep(void*, uint32_t ms) { SDL_Delay(ms); }

// A lap of the own car: its time, the best, and the split against the best
// before it.
void note_laps(client_state* c, uint32_t now) {
  race_record& r = c->record;
  const car& own = c->player.race.c;
  if (own.laps <= r.laps_seen) return;
  const uint32_t tick = own_tick(c->player);
  const uint32_t lap_ms = (tick - r.lap_start_tick) * tick_ms;
  if (r.best_lap_ms > 0) {
    r.split_ms = static_cast<int32_t>(lap_ms) - static_cast<int32_t>(r.best_lap_ms);
    r.split_until_ms = now + split_shown_ms;
  }
  if (r.best_lap_ms == 0 || lap_ms < r.best_lap_ms) r.best_lap_ms = lap_ms;
  r.last_lap_ms = lap_ms;
  r.lap_start_tick = tick;
  r.laps_seen = own.laps;
  r.own_time_ms = (tick - r.start_tick) * tick_ms;
  sound_lap(&c->sound);
}

// The sounds of this pass: the engine from the own car, a beep for each
// second of the countdown and a higher one at the start, a noise for each
// new "collision".
void play_sounds(client_state* c, bool was_counting) {
  const player_state& p = c->player;
  const bool racing = p.stage == player_racing;
  sound_engine(&c->sound, racing, racing ? p.race.c.speed : 0);
  if (racing && c->counting_down && p.countdown_left + 1 != c->countdown_beeped) {
    c->countdown_beeped = p.countdown_left + 1;
    sound_beep(&c->sound, false);
  }
  if (!c->counting_down) c->countdown_beeped = 0;
  if (racing && was_counting && !c->counting_down) sound_beep(&c->sound, true);
  if (c->collisions != c->collisions_sounded) {
    c->collisions_sounded = c->collisions;
    sound_crash(&c->sound);
  }
}

}  // namespace

client_clock sdl_clock() { return client_clock{sdl_now, sdl_sleep, nullptr}; }

void client_state_init(client_state* c) {
  *c = client_state{};
  c->settings.port = default_server_port;
  player_init(&c->player);
  datagram_socket_init(&c->udpsock, chosen_datagram_seam(), false);
  c->network = datagram_socket_io(&c->udpsock);
  c->player.io = datagram_io{tap_receive, tap_send, nullptr, c};
  c->player.keys = key_source{client_keys, c, client_prepare};
  c->input = sdl_input();
  c->clock = sdl_clock();
  c->frame_estimate_ms = first_frame_estimate_ms;
  sound_init(&c->sound);
}

void client_open_sound(client_state* c) { sound_open(&c->sound, c->player.err); }

bool client_load(client_state* c) {
  if (rallox_get_tracks(&c->ring, c->player.err) == 0) return false;
  load_checkpoint_rows(checkpoint_rows_path, c->player.err);
  c->player.tracklist = c->ring;
  // Every track picture once, now, so that a race start never waits for one.
  const track* t = c->ring;
  do {
    if (c->picture_count == max_track_pictures) break;
    SDL_Surface* loaded = load_image(t->image_path);
    SDL_Surface* shown = nullptr;
    if (loaded == nullptr) {
      report_unloadable(t->image_path, c->player.err);
    } else {
      shown = SDL_DisplayFormat(loaded);
      SDL_FreeSurface(loaded);
    }
    c->pictures[c->picture_count++] = track_picture{t, shown, make_minimap(shown)};
    t = t->next;
  } while (t != c->ring);

  // The font, which every screen needs; the text functions load it again
  // on first use.
  SDL_Surface* font = load_image(font_path);
  if (font == nullptr) {
    report_unloadable(font_path, c->player.err);
    return false;
  }
  SDL_FreeSurface(font);
  if (!make_display_kit(&c->kit, c->player.err)) return false;
  if (SDLNet_Init() < 0) {
    std::fprintf(c->player.err, "could not initialize SDLNet : %s\n", SDL_GetError());
    return false;
  }
  c->player.packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
  if (c->player.packet == nullptr) {
    std::fprintf(c->player.err, "SDLNet_AllocPacket: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

bool client_connect(client_state* c) {
  if (!datagram_socket_open(&c->udpsock) && !open_datagram_socket(&c->udpsock, 0)) {
    std::fprintf(c->player.err, "SDLNet_UDP_Open: %s\n", SDL_GetError());
    return false;
  }
  c->player.server_known = false;
  client_reconnect(c);
  return true;
}

void client_reconnect(client_state* c) {
  player_state* p = &c->player;
  // Whatever waited in the socket is from before: a race the server may no
  // longer run, or a "disconnected" for the last connection.
  for (int n = 0; n < max_stale_datagrams; ++n) {
    size_t length = 0;
    IPaddress sender{};
    if (c->network.receive(c->network.context, p->inbox, sizeof p->inbox, &length, &sender) != 1)
      break;
  }
  std::snprintf(c->server_shown, sizeof c->server_shown, "%.100s port %u", c->settings.host,
                static_cast<unsigned>(c->settings.port));
  std::snprintf(c->tried, sizeof c->tried, "No answer from %s", c->server_shown);
  // An unresolved host is not an error here either: nothing is sent, and
  // the wait runs out into the silent screen, from where Return tries again.
  if (!p->server_known)
    p->server_known =
        SDLNet_ResolveHost(&p->packet->address, c->settings.host, c->settings.port) == 0;
  p->end = player_running;
  c->last_heard_ms = c->clock.now_ms(c->clock.context);
  player_connect(p, c->settings.name, static_cast<uint16_t>(c->settings.colour));
}

void client_disconnect(client_state* c) {
  player_state* p = &c->player;
  if (!p->server_known || p->packet == nullptr) return;
  const size_t length = build_disconnect(p->packet->data, packet_capacity);
  p->io.send(p->io.context, p->packet->data, length, p->packet->address);
}

void client_close(client_state* c) {
  sound_close(&c->sound);
  player_close(&c->player);
  close_datagram_socket(&c->udpsock);
  if (c->player.packet != nullptr) SDLNet_FreePacket(c->player.packet);
  c->player.packet = nullptr;
  for (int i = 0; i < c->picture_count; ++i)
    for (SDL_Surface* s : {c->pictures[i].picture, c->pictures[i].minimap})
      if (s != nullptr) SDL_FreeSurface(s);
  c->picture_count = 0;
  free_display_kit(&c->kit);
  delete c->ghost;
  c->ghost = nullptr;
}

namespace {

// Draws and shows the frame of now, unless it would show what the screen
// already does. Returns the time after it.
uint32_t show_frame(client_state* c, uint32_t now) {
  client_view* view = &c->next;
  client_build_view(c, view);
  if (c->shown_valid && same_frame(view, &c->shown)) {
    ++c->frames_unchanged;
    c->last_frame_ms = now;
    return now;
  }
  draw_frame(c->screen, &c->kit, view);
  SDL_Flip(c->screen);
  c->shown = *view;
  c->shown_valid = true;
  const uint32_t done = c->clock.now_ms(c->clock.context);
  const uint32_t took = done - now;
  // Quick to rise, slow to fall: one slow frame makes the next ones wait
  // for more room.
  c->frame_estimate_ms =
      took + 1 > c->frame_estimate_ms ? took + 1 : (c->frame_estimate_ms * 7 + took + 1) / 8;
  c->last_frame_ms = done;
  ++c->frames_drawn;
  return done;
}

}  // namespace

bool client_pass(client_state* c, uint32_t* next_step_ms) {
  c->input.poll(c->input.context, &c->controls);
  player_state* p = &c->player;
  if (c->controls.escape) {
    const uint32_t now = c->clock.now_ms(c->clock.context);
    if (p->stage == player_over) {
      c->back_to_start = true;
      return false;
    }
    // In a race, Escape asks first; elsewhere it leaves at once.
    const bool asked =
        c->escape_until_ms != 0 && static_cast<int32_t>(c->escape_until_ms - now) > 0;
    if (p->stage == player_racing && !asked) {
      c->escape_until_ms = now + escape_confirm_ms;
      if (c->escape_until_ms == 0) c->escape_until_ms = 1;
    } else {
      c->controls.quit = true;
    }
  }
  if (c->controls.quit) {
    client_disconnect(c);
    c->quit = true;
    return false;
  }
  if (c->controls.toggle_full_screen) client_toggle_full_screen(c);
  if (c->controls.toggle_sound) sound_set_muted(&c->sound, !c->sound.muted);
  if (c->controls.toggle_ghost) c->ghost_hidden = !c->ghost_hidden;
  if (c->controls.toggle_driver) {
    c->driver_on = !c->driver_on;
    if (c->driver_on) aim_driver_ahead(c);
  }
  if (c->controls.retry && p->stage == player_over && p->end != player_send_failed) {
    client_reconnect(c);
    *next_step_ms = c->clock.now_ms(c->clock.context);
  }

  if (c->controls.redraw) c->shown_valid = false;
  uint32_t now = c->clock.now_ms(c->clock.context);
  bool stepped = false;
  if (p->stage != player_over && static_cast<int32_t>(now - *next_step_ms) >= 0) {
    const player_stage stage_before = p->stage;
    const uint32_t passes_before = c->race_passes;
    const uint32_t pause = player_step(p);
    if (p->stage == player_racing && stage_before != player_racing) {
      // A race joined under way has made its first pass within this step.
      const uint32_t in_step = c->race_passes - passes_before;
      race_started(c, in_step == 0);
      c->race_passes = in_step;
    }
    if (p->stage == player_racing) note_laps(c, now);
    // Until its first pass, a race is counting down; the server is silent
    // meanwhile, so its silence counts from the end of the countdown.
    const bool was_counting = c->counting_down;
    c->counting_down = p->stage == player_racing && c->race_passes == 0;
    if (was_counting && !c->counting_down) c->last_heard_ms = now;
    play_sounds(c, was_counting);
    *next_step_ms = now + pause;
    stepped = true;
  }

  // A frame when it fits before the next step; a late one is skipped, never
  // the step.
  now = c->clock.now_ms(c->clock.context);
  const int32_t room = static_cast<int32_t>(*next_step_ms - now);
  // In a race, a frame every second step: the car moves evenly, two ticks a
  // frame, at about 70 frames a second.
  const bool driving = p->stage == player_racing && !c->counting_down;
  const bool due = driving ? stepped && now - c->frame_started_ms >= race_frame_gap_ms
                           : stepped || now - c->last_frame_ms >= frame_interval_ms;
  if (due && (p->stage == player_over || room >= static_cast<int32_t>(c->frame_estimate_ms))) {
    if (p->stage == player_racing) move_camera(c, now);
    c->frame_started_ms = now;
    now = show_frame(c, now);
  } else if (due) {
    ++c->frames_skipped;
    // One slow frame (the first one on a real display often is) must not
    // stop the drawing: every skip lowers the estimate, so that frames come
    // back as soon as they fit again.
    if (c->frame_estimate_ms > 1) --c->frame_estimate_ms;
  }

  // Sleep until the next step, but wake for the window and the next frame.
  const int32_t wait = static_cast<int32_t>(*next_step_ms - now);
  const uint32_t nap = p->stage == player_over ? frame_interval_ms
                       : wait <= 0             ? 0
                       : static_cast<uint32_t>(wait) < frame_interval_ms
                           ? static_cast<uint32_t>(wait)
                           : frame_interval_ms;
  if (nap > 0) c->clock.sleep(c->clock.context, nap);
  return true;
}

void client_toggle_full_screen(client_state* c) {
  c->shown_valid = false;
  // X11 switches the window in place; elsewhere the mode is set anew.
  if (c->screen != nullptr && SDL_WM_ToggleFullScreen(c->screen)) {
    c->full_screen = !c->full_screen;
    return;
  }
  const Uint32 flags = SDL_SWSURFACE | (c->full_screen ? 0 : SDL_FULLSCREEN);
  SDL_Surface* s = SDL_SetVideoMode(screen_width, screen_height, 32, flags);
  if (s == nullptr) return;
  c->screen = s;
  c->full_screen = !c->full_screen;
}

void client_run(client_state* c) {
  uint32_t next_step = c->clock.now_ms(c->clock.context);
  while (client_pass(c, &next_step)) {
  }
}
