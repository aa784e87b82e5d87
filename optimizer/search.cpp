#include <cmath>
#include <cstdlib>

#include "optimizer/optimizer.h"

namespace {

// One change of at most p either way from a fresh draw.
int32_t draw_change(search_state* s, int32_t p) {
  const int32_t r = s->random.next(s->random.context);
  return r % (2 * p + 1) - p;
}

}  // namespace

int32_t prune_checkpoints(coord* list) {
  int32_t removed = 0;
  if (list[0].x == -1 || list[1].x == -1) return 0;
  for (int32_t i = 0; list[i + 1].x != -1; ++i) {
    // A mutated checkpoint may lie anywhere, so the differences are taken
    // in 64 bits and squared in double: exact for every distance anywhere
    // near the threshold. The root is rounded to float as the driver's are.
    const double dx = static_cast<double>(int64_t{list[i].x} - list[i + 1].x);
    const double dy = static_cast<double>(int64_t{list[i].y} - list[i + 1].y);
    const float d = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    if (d < pruning_distance) {
      int32_t j = i + 1;
      do {
        list[j] = list[j + 1];
        ++j;
      } while (list[j - 1].x != -1);
      ++removed;
      // The entry that moved into i + 1 may be the end entry.
      if (list[i + 1].x == -1) break;
    }
  }
  return removed;
}

int32_t time_row(const track* trk, SDL_Surface* fun, const checkpoint_set* row, int32_t best_time,
                 run_state* r) {
  return time_row(trk, fun, row, best_time, r, run_abandon{});
}

int32_t time_row(const track* trk, SDL_Surface* fun, const checkpoint_set* row, int32_t best_time,
                 run_state* r, const run_abandon& abandon) {
  car& c = r->c;
  c = car_at_start(trk->start_x, trk->start_y, trk->start_angle);
  r->next_checkpoint = 0;
  r->stall = 0;  // counts consecutive ticks of this run only
  r->tick = 0;
  r->laps = 0;

  for (;; ++r->tick) {
    int accelerate = 0, brake = 0, left = 0, right = 0;
    bot_ia_row(row, &r->next_checkpoint, &c, &accelerate, &brake, &left, &right);
    move_car(&c, compose_keys(accelerate, brake, left, right), fun);
    if (c.lap_state == 1) {
      if (++r->laps == laps_per_run) return r->tick;
      c.lap_state = 0;
    }
    if (c.speed < stall_speed)
      ++r->stall;
    else
      r->stall = 0;
    if (c.lap_state != 0 || r->tick > tick_limit) return failed_time;
    if (r->stall > stall_limit) return failed_time;
    // Still going: it can finish no sooner than the next tick, and a time
    // that is not below the best is thrown away, so stop here. This changes
    // no result and spares the long runs of candidates that wander about.
    if (r->tick + 1 >= best_time) return failed_time;
    if ((r->tick & 63) == 63 && abandon.current &&
        abandon.current->load(std::memory_order_relaxed) != abandon.expected)
      return failed_time;
  }
}

int32_t run_once(search_state* s) {
  run_state r;
  const int32_t time = time_row(s->trk, s->fun, s->row, s->best_time, &r);
  s->run_car = r.c;
  s->tick = r.tick;
  s->laps = r.laps;
  s->stall = r.stall;
  s->driver.next_checkpoint = r.next_checkpoint;
  return time;
}

void save_backup(search_state* s) {
  for (int32_t j = 0; j < s->n; ++j) s->backup[j] = s->row->list[j];
  s->backup_tolerance = s->row->tolerance;
}

void restore_backup(search_state* s) {
  for (int32_t j = 0; j < s->n; ++j) s->row->list[j] = s->backup[j];
  s->row->tolerance = s->backup_tolerance;
}

void draw_mutation(search_state* s, int32_t* changes) {
  const int32_t count = 1 + 2 * s->n;
  for (int32_t k = 0; k < count; ++k) changes[k] = draw_change(s, s->precision);
}

void apply_mutation(const int32_t* changes, int32_t n, checkpoint_set* row) {
  row->tolerance = static_cast<float>(static_cast<double>(row->tolerance) + changes[0] / 100.0);
  for (int32_t j = 0; j < n; ++j) {
    row->list[j].x += changes[1 + 2 * j];
    row->list[j].y += changes[2 + 2 * j];
  }
}

void mutate(search_state* s) {
  // The row holds the backup here: trial() has just saved it.
  int32_t changes[max_mutation_draws];
  draw_mutation(s, changes);
  apply_mutation(changes, s->n, s->row);
}

void print_record(search_state* s) {
  progress_hide(s);
  std::fprintf(s->out, "new record: %d!!!\n", s->best_time);
  std::fflush(s->out);
  std::fprintf(s->out, "/* %d */ \"%s\", %.2f, (coord[]){ ", s->best_time, s->track_name,
               static_cast<double>(s->row->tolerance));
  for (int32_t j = 0; j <= s->n; ++j) {
    std::fprintf(s->out, "%d,%d, ", s->row->list[j].x, s->row->list[j].y);
    s->record_list[j] = s->row->list[j];
  }
  std::fprintf(s->out, "},\n");
  s->record_tolerance = s->row->tolerance;
  s->record_entries = s->n + 1;
  std::fflush(s->out);
  if (s->on_record) s->on_record(s, s->record_context);
}

void trial(search_state* s) {
  const int32_t time = s->timer ? s->timer(s) : run_once(s);
  if (time < s->best_time) {
    s->best_time = time;
    print_record(s);
    s->record = 1;
    ++s->progress.records;
  } else {
    restore_backup(s);
  }
  save_backup(s);
  mutate(s);
}

bool run_pass(search_state* s) {
  progress_hide(s);
  if (s->precision == 0) {
    std::fprintf(s->out, "starting again...\n");
    std::fflush(s->out);
    s->precision = start_precision;
    s->record = 0;
  }
  const int32_t removed = prune_checkpoints(s->row->list);
  s->n = count_checkpoints(s->row->list);
  save_backup(s);
  if (removed > 0) {
    std::fprintf(s->out, "removing %d checkpoints...\n", removed);
    std::fflush(s->out);
  }
  std::fprintf(s->out, "trying with %d pixel precision...\n", s->precision);
  std::fflush(s->out);
  progress_pass(s);
  if ((s->threads > 1 || s->speculate_on_one_thread) && !s->timer) {
    speculative_trials(s);
  } else {
    for (int32_t t = 0; t < trials_per_pass; ++t) {
      trial(s);
      progress_trial(s, t + 1);
    }
  }
  // Undoes the mutation after the last trial, which was never timed.
  restore_backup(s);
  s->precision /= 2;
  return s->precision > 0 || s->record;
}

void search(search_state* s) {
  while (run_pass(s)) {
  }
  release_workers(s);
  progress_hide(s);
}
