// The keys of the client's car: the player's own, or the F1 driver's, which
// is asked on every pass and aimed ahead of the car when it takes over.
#include "client/client.h"
#include "client/parts.h"
#include "driver/checkpoint_driver.h"
#include "driver/checkpoint_rows.h"

// The keys of one race pass. The driver is asked on every pass, so that it
// follows the car and can take it over at once.
bool client_keys(void* context, const track* raced, const car* car_now, SDL_Surface* fun,
                 int* keys) {
  client_state* c = static_cast<client_state*>(context);
  ++c->race_passes;
  int accelerate = 0, brake = 0, left = 0, right = 0;
  const bool known =
      bot_ia(&c->driver, raced->name, car_now, fun, &accelerate, &brake, &left, &right);
  c->driver_missing = !known;
  *keys = c->driver_on && known ? compose_keys(accelerate, brake, left, right) : c->controls.keys;
  return true;
}

// At a race's start: the F1 driver takes a row stored since the last race,
// and gets one seeded from the function map for a track that has none.
void client_prepare(void* context, const track* raced, SDL_Surface* fun) {
  client_state* c = static_cast<client_state*>(context);
  if (refresh_checkpoint_rows(checkpoint_rows_path, c->player.err)) c->driver = driver_state{};
  checkpoint_row_for(raced->name, fun, c->player.err);
}

// When the driver takes the car, it aims at the checkpoint ahead of the car
// rather than wherever its last target was: the nearest one, or the next
// after it when the car has already passed it.
void aim_driver_ahead(client_state* c) {
  const track* t = c->player.tracklist;
  if (t == nullptr) return;
  const int32_t row = find_checkpoint_row(t->name);
  if (row < 0) return;
  const coord* list = db[row].list;
  const int count = count_checkpoints(list);
  if (count == 0) return;
  const double x = c->player.race.c.x, y = c->player.race.c.y;
  int nearest = 0;
  double best = -1;
  for (int i = 0; i < count; ++i) {
    const double dx = list[i].x - x, dy = list[i].y - y;
    const double d = dx * dx + dy * dy;
    if (best < 0 || d < best) {
      best = d;
      nearest = i;
    }
  }
  const coord here = list[nearest], next = list[(nearest + 1) % count];
  const double along = (next.x - here.x) * (x - here.x) + (next.y - here.y) * (y - here.y);
  c->driver.current_track = row;
  c->driver.next_checkpoint = along > 0 ? (nearest + 1) % count : nearest;
}
