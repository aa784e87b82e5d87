// The trials of a pass timed on several threads with the result of timing
// them one after the other.
//
// The draws of a mutation do not depend on any time: a pass makes 1 + 2n
// of them per trial, n fixed for the pass, and nothing else draws during a
// pass. So the search thread takes all the draws of the pass at its start,
// in order, and the workers time the trials ahead of the one being decided,
// each candidate built from the current base with its trial's draws. The
// search thread decides the trials in order as their times come in. A
// record changes the base: the trials after it were built from the old
// one, so their times are thrown away and they are timed again from the
// new base with the same draws. Records are rare once a search has found
// its way, so little work is lost.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "optimizer/optimizer.h"

namespace {

constexpr int32_t max_draws = max_mutation_draws;
// Trials timed ahead per thread: enough to keep every thread busy while
// the runs differ in length, few enough that a record throws little away.
constexpr int32_t trials_ahead_per_thread = 16;

// A time that has come in for a trial.
struct timed_trial {
  int32_t trial = -1;
  uint64_t base = 0;  // the base it was built from
  int32_t time = failed_time;
};

}  // namespace

struct trial_pool {
  std::vector<std::thread> workers;
  std::mutex lock;
  std::condition_variable work_ready;  // a trial can be taken, or the pool stops
  std::condition_variable time_ready;  // a time has come in
  bool stopping = false;
  int64_t runs_timed = 0;  // every run timed, thrown away or not

  // The pass being searched, all under lock.
  const search_state* s = nullptr;
  int32_t n = 0;
  bool active = false;
  // Number of the current base; a record makes a new one. Written under
  // lock, read without it by the runs, which give up when it moves on.
  std::atomic<uint64_t> base{0};
  coord base_list[list_capacity] = {};
  float base_tolerance = 0;
  int32_t best_time = failed_time;
  int32_t decided = 0;             // trials 0 .. decided - 1 are decided
  int32_t next_take = 0;           // the next trial to time
  int32_t ahead = 0;               // trials that may be timed beyond the one being decided
  std::vector<timed_trial> times;  // by trial number modulo ahead
  // The draws of every trial of the pass (trial 0 has none): the change
  // of the tolerance, then of x and y of each checkpoint.
  std::vector<int32_t> draws;

  const int32_t* draws_of(int32_t trial) const {
    return trial == 0 ? nullptr : &draws[static_cast<size_t>(trial) * max_draws];
  }

  // A trial can be timed now.
  bool can_take() const {
    return active && next_take < trials_per_pass && next_take < decided + ahead;
  }

  // Takes the next trial and times it, without the lock during the run;
  // its time counts if the base is still the one it was built from.
  void take_and_time(std::unique_lock<std::mutex>& hold, bool notify) {
    const int32_t trial = next_take++;
    const uint64_t built_on = base.load();
    const int32_t cut_at = best_time;
    // The thread's own copy of the candidate: the car is written every
    // tick, and nothing another thread writes lies next to it.
    coord list[list_capacity];
    for (int32_t j = 0; j <= n; ++j) list[j] = base_list[j];
    checkpoint_set row{s->row->name, base_tolerance, list};
    // The draws too: the next pass may draw again while this runs.
    int32_t changes[max_draws];
    const int32_t* drawn = draws_of(trial);
    if (drawn) std::copy(drawn, drawn + 1 + 2 * n, changes);
    const search_state* state = s;
    const int32_t count = n;
    hold.unlock();

    build_candidate(drawn ? changes : nullptr, count, &row);
    run_state run;
    const int32_t time =
        time_row(state->trk, state->fun, &row, cut_at, &run, run_abandon{&base, built_on});

    hold.lock();
    ++runs_timed;
    if (built_on == base) {
      times[static_cast<size_t>(trial % ahead)] = timed_trial{trial, built_on, time};
      // Only the search thread waits for times, and only for the trial it
      // decides next.
      if (notify && trial == decided) time_ready.notify_one();
    }
  }

  void work() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      work_ready.wait(hold, [&] { return stopping || can_take(); });
      if (stopping) return;
      take_and_time(hold, true);
    }
  }

  // The base with a trial's draws applied, as mutate() applies them to the
  // backup.
  static void build_candidate(const int32_t* changes, int32_t count, checkpoint_set* row) {
    if (!changes) return;  // the first trial of a pass times the base itself
    apply_mutation(changes, count, row);
  }

  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    work_ready.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
  }
};

void trial_pool_deleter::operator()(trial_pool* pool) const {
  pool->stop();
  delete pool;
}

namespace {

trial_pool* pool_for(search_state* s) {
  const int32_t threads = std::max<int32_t>(s->threads, 1);
  if (s->pool && static_cast<int32_t>(s->pool->workers.size()) == threads - 1) return s->pool.get();
  s->pool.reset(new trial_pool);
  trial_pool* pool = s->pool.get();
  pool->ahead = threads * trials_ahead_per_thread;
  pool->times.resize(static_cast<size_t>(pool->ahead));
  pool->draws.resize(static_cast<size_t>(trials_per_pass + 1) * max_draws);
  // The search thread is one of the threads.
  for (int32_t i = 1; i < threads; ++i) pool->workers.emplace_back([pool] { pool->work(); });
  return pool;
}

}  // namespace

void speculative_trials(search_state* s) {
  trial_pool* pool = pool_for(s);
  // Every draw of the pass, in the order trial() takes them, including
  // those of the mutation after the last trial, which is never timed.
  for (int32_t t = 1; t <= trials_per_pass; ++t)
    draw_mutation(s, &pool->draws[static_cast<size_t>(t) * max_draws]);

  // s->row holds the base throughout, and s->backup too from the pass start.
  std::unique_lock<std::mutex> hold(pool->lock);
  pool->s = s;
  pool->n = s->n;
  ++pool->base;
  for (int32_t j = 0; j <= s->n; ++j) pool->base_list[j] = s->row->list[j];
  pool->base_tolerance = s->row->tolerance;
  pool->best_time = s->best_time;
  pool->decided = 0;
  pool->next_take = 0;
  pool->active = true;
  pool->work_ready.notify_all();

  while (pool->decided < trials_per_pass) {
    const int32_t trial = pool->decided;
    timed_trial& slot = pool->times[static_cast<size_t>(trial % pool->ahead)];
    const auto timed = [&] { return slot.trial == trial && slot.base == pool->base; };
    if (!timed()) {
      // The search thread times trials too while the next to decide is
      // not in; it waits only when there is nothing to take.
      if (pool->can_take())
        pool->take_and_time(hold, false);
      else
        pool->time_ready.wait(hold);
      continue;
    }
    const int32_t time = slot.time;
    ++pool->decided;
    if (time < s->best_time) {
      // The candidate becomes the base; every trial after it is timed again.
      s->best_time = time;
      pool->best_time = time;
      checkpoint_set* row = s->row;
      trial_pool::build_candidate(pool->draws_of(trial), s->n, row);
      ++pool->base;
      for (int32_t j = 0; j <= s->n; ++j) pool->base_list[j] = row->list[j];
      pool->base_tolerance = row->tolerance;
      pool->next_take = pool->decided;
      hold.unlock();
      pool->work_ready.notify_all();
      print_record(s);
      s->record = 1;
      ++s->progress.records;
      progress_trial(s, trial + 1);
      hold.lock();
    } else {
      hold.unlock();
      // A place ahead is free again.
      pool->work_ready.notify_one();
      progress_trial(s, trial + 1);
      hold.lock();
    }
  }
  pool->active = false;
  hold.unlock();
  save_backup(s);
}

void release_workers(search_state* s) { s->pool.reset(); }

int64_t speculative_runs(search_state* s) {
  if (!s->pool) return 0;
  std::lock_guard<std::mutex> hold(s->pool->lock);
  return s->pool->runs_timed;
}
