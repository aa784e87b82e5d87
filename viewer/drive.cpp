#include "viewer/drive.h"

#include <cstring>

SDL_Surface* new_map_surface(int w, int h) {
  SDL_Surface* s =
      SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0);
  if (s) std::memset(s->pixels, 0, size_t(s->pitch) * s->h);
  return s;
}

void put_rgb(SDL_Surface* s, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  auto* row = static_cast<uint32_t*>(s->pixels) + size_t(y) * (s->pitch / 4);
  row[x] = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

car car_at_start(const start_point& start) { return car_at_start(start.x, start.y, start.angle); }

driver_state driver_on(const char* track, int32_t next) {
  driver_state d;
  d.current_track = find_checkpoint_row(track);
  if (d.current_track < 0) d.current_track = 0;
  d.next_checkpoint = next;
  return d;
}

drive_result drive(const char* track, SDL_Surface* fun, car* c, driver_state* driver,
                   const drive_limits& limits, std::vector<tick_record>* log,
                   const checkpoint_set* row) {
  drive_result r;
  int stall = 0;
  for (;;) {
    if (limits.cycles && r.cycles >= limits.cycles) break;
    if (limits.laps && r.laps >= limits.laps) break;
    if (limits.max_ticks && r.ticks >= limits.max_ticks) break;
    const int32_t before = driver->next_checkpoint;
    const float x = c->x, y = c->y, speed = c->speed;
    int keys = 0;
    if (row) {
      int accelerate = 0, brake = 0, left = 0, right = 0;
      bot_ia_row(row, &driver->next_checkpoint, c, &accelerate, &brake, &left, &right);
      keys = compose_keys(accelerate, brake, left, right);
    } else {
      keys = driver_keys(driver, track, c, fun);
    }
    move_car(c, keys, fun);
    if (driver->next_checkpoint == 0 && before != 0) {
      ++r.cycles;
      r.cycle_ticks.push_back(r.ticks);
    }
    const int32_t event = c->lap_state;
    if (event == 1) {
      ++r.laps;
      r.lap_ticks.push_back(r.ticks);
    } else if (event != 0) {
      ++r.bad_events;
      if (r.first_bad_tick < 0) r.first_bad_tick = r.ticks;
    }
    c->lap_state = 0;
    r.blocked += c->blocked;
    stall = c->speed < 0.01 ? stall + 1 : 0;
    if (stall > r.max_stall) r.max_stall = stall;
    if (log) log->push_back(tick_record{x, y, speed, before, event, c->laps});
    ++r.ticks;
  }
  return r;
}
