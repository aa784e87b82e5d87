// The bot's keys: the checkpoint driver's, with random moves mixed in.
#include <cstdio>

#include "bot/bot.h"
#include "driver/checkpoint_rows.h"

void bot_prepare(void* bot_state_pointer, const track* raced, SDL_Surface* fun) {
  bot_state* bot = static_cast<bot_state*>(bot_state_pointer);
  // A row stored since the last race (by the optimizer) is driven from this
  // one on.
  if (refresh_checkpoint_rows(checkpoint_rows_path, bot->player.err)) bot->driver = driver_state{};
  checkpoint_row_for(raced->name, fun, bot->player.err);
}

bool bot_keys(void* bot_state_pointer, const track* raced, const car* c, SDL_Surface* fun,
              int* keys) {
  bot_state* bot = static_cast<bot_state*>(bot_state_pointer);
  int accelerate = 0, brake = 0, left = 0, right = 0;
  // A track with no row was seeded when its race began; one that could not
  // be seeded has no keys.
  if (!bot_ia(&bot->driver, raced->name, c, fun, &accelerate, &brake, &left, &right)) {
    std::fprintf(bot->player.err, "Unknown track: %s\n", raced->name);
    std::fflush(bot->player.err);
    return false;
  }
  // The driver has been asked (and has moved on) even when its keys are
  // replaced. The draws go: the frequency test, then accelerate, left,
  // right and brake.
  random_source& r = bot->random;
  if (bot->aleas != 0 && r.next(r.context) % bot->aleas == 0) {
    accelerate = r.next(r.context) % 2;
    left = r.next(r.context) % 2;
    right = r.next(r.context) % 2;
    brake = r.next(r.context) % 2;
  }
  *keys = compose_keys(accelerate, brake, left, right);
  return true;
}
