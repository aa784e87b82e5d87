// The search on several threads against the search one trial after the
// other, with the same draws: the same bytes out, the same draws taken, the
// same row and best time left, pass after pass, on a track where records
// come often and on one where they are rare.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "optimizer/optimizer.h"
#include "tests/optimizer/maps.h"
#include "tests/support/memory_stream.h"

namespace {

using surface_ptr = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

surface_ptr own(SDL_Surface* s) { return surface_ptr(s, SDL_FreeSurface); }

// A seeded generator of its own (not the C library's, which the test
// cannot watch), counting its draws.
struct counted_draws {
  uint32_t state;
  int64_t calls = 0;
};

int32_t next_draw(void* context) {
  counted_draws* d = static_cast<counted_draws*>(context);
  ++d->calls;
  d->state = d->state * 1103515245u + 12345u;
  return static_cast<int32_t>((d->state >> 1) & 0x7fffffff);
}

// What a search left behind.
struct outcome {
  std::string out;
  int64_t draws = 0;
  int32_t best_time = 0;
  std::vector<coord> row;
  float tolerance = 0;
  int32_t precision = 0;
  bool more = false;
};

struct track_case {
  const char* name;
  SDL_Surface* fun;
  track start;
  std::vector<coord> list;
  float tolerance;
  int32_t precision;  // of the first pass
  int passes;
};

// Passes from row 0 set to the case's list, with the trials one after the
// other (threads 0) or speculative on the given number of threads.
outcome search_for(const track_case& c, int32_t threads, uint32_t seed) {
  optimizer_maps::set_row0(c.name, c.tolerance, c.list);
  test_support::memory_stream capture;
  counted_draws draws{seed};
  search_state s;
  s.track_name = c.name;
  s.trk = &c.start;
  s.fun = c.fun;
  s.row = &db[0];
  s.precision = c.precision;
  s.random = random_source{next_draw, &draws};
  s.out = capture.stream;
  s.threads = threads;
  outcome o;
  if (threads == 0) {
    s.threads = 1;
  } else {
    s.threads = threads;
    s.speculate_on_one_thread = true;
  }
  for (int pass = 0; pass < c.passes; ++pass) o.more = run_pass(&s);
  release_workers(&s);
  o.out = capture.text();
  o.draws = draws.calls;
  o.best_time = s.best_time;
  o.row.assign(db[0].list, db[0].list + list_capacity);
  o.tolerance = db[0].tolerance;
  o.precision = s.precision;
  return o;
}

void expect_same(const outcome& plain, const outcome& parallel) {
  EXPECT_EQ(parallel.out, plain.out);
  EXPECT_EQ(parallel.draws, plain.draws);
  EXPECT_EQ(parallel.best_time, plain.best_time);
  EXPECT_EQ(parallel.row, plain.row);
  EXPECT_EQ(parallel.tolerance, plain.tolerance);
  EXPECT_EQ(parallel.precision, plain.precision);
  EXPECT_EQ(parallel.more, plain.more);
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

track first_start() {
  track start{};
  start.start_x = 440;
  start.start_y = 242;
  start.start_angle = 179;
  return start;
}

TEST(Parallel, FrequentRecordsOnTheFirstTrack) {
  // The pack's first track from its compiled-in row at 3 pixels: records
  // come one after the other, many of them among trials timed ahead.
  surface_ptr fun = own(IMG_Load(RALLOX_SOURCE_DIR "/data/tracks/first_function.png"));
  ASSERT_TRUE(fun);
  const int32_t row = find_checkpoint_row("first");
  ASSERT_GT(row, 0);
  std::vector<coord> list;
  for (int i = 0; db[row].list[i].x != -1; ++i) list.push_back(db[row].list[i]);
  const track_case c{"first", fun.get(), first_start(), list, db[row].tolerance, 3, 1};
  const outcome plain = search_for(c, 0, 99);
  EXPECT_GE(count_of(plain.out, "new record: "), 10) << plain.out;
  for (int32_t threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    expect_same(plain, search_for(c, threads, 99));
  }
}

TEST(Parallel, WholeSearchEndsTheSameOnTheFiveLapStrip) {
  // Rare records: a whole search, sweeps and all, until it ends by itself,
  // with one record at the first trial and none after it.
  using m = optimizer_maps::five_lap_strip;
  surface_ptr map = own(optimizer_maps::make_five_lap_strip());
  ASSERT_TRUE(map);
  coord seeded[list_capacity];
  const int32_t n = seed_checkpoints(map.get(), seeded, list_capacity);
  track start{};
  start.start_x = m::start_x;
  start.start_y = m::start_y;
  start.start_angle = m::start_angle;
  const track_case c{"strip5", map.get(), start, std::vector<coord>(seeded, seeded + n),
                     0.5f,     50,        12};
  const outcome plain = search_for(c, 0, 5);
  EXPECT_FALSE(plain.more);
  EXPECT_EQ(count_of(plain.out, "new record: "), 1);
  EXPECT_EQ(count_of(plain.out, "starting again...\n"), 1);
  for (int32_t threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    expect_same(plain, search_for(c, threads, 5));
  }
}

}  // namespace
