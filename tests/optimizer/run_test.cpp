// Timed runs on small maps made here: the time of five laps, lap events
// that end a run at once, the stall limit and the tick limit.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/tracklist.h"
#include "optimizer/optimizer.h"
#include "tests/optimizer/maps.h"
#include "tests/support/support.h"

// Counts the C++ allocations of the whole test program.
namespace {
long allocations = 0;
}  // namespace
void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using surface_ptr = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

surface_ptr own(SDL_Surface* s) { return surface_ptr(s, SDL_FreeSurface); }

track make_track(int x, int y, int angle) {
  track t{};
  t.start_x = x;
  t.start_y = y;
  t.start_angle = angle;
  return t;
}

// A search state that times row 0 under the given name.
search_state state_for(const char* name, const track* t, SDL_Surface* fun) {
  search_state s;
  s.track_name = name;
  s.trk = t;
  s.fun = fun;
  s.row = &db[0];
  s.n = count_checkpoints(db[0].list);
  return s;
}

TEST(Run, TimeIsTheTickOfTheFifthLap) {
  using m = optimizer_maps::five_lap_strip;
  surface_ptr map = own(optimizer_maps::make_five_lap_strip());
  ASSERT_TRUE(map);
  // Straight ahead on the car's own row: the driver only accelerates.
  optimizer_maps::set_row0("strip5", 0.5f, {{m::patch_x(1), m::start_y}});
  const track t = make_track(m::start_x, m::start_y, m::start_angle);
  search_state s = state_for("strip5", &t, map.get());

  const int32_t expected =
      optimizer_maps::straight_lap_tick(map.get(), m::start_x, m::start_y, 5, 20001);
  ASSERT_GT(expected, 0);
  EXPECT_EQ(run_once(&s), expected);
  EXPECT_EQ(s.laps, 5);
  EXPECT_EQ(s.tick, expected);
  // One lap less is not the end of a run.
  EXPECT_LT(optimizer_maps::straight_lap_tick(map.get(), m::start_x, m::start_y, 4, 20001),
            expected);

  // Runs are repeatable: the same row gives the same time, wherever the
  // driver and the car were left by the run before.
  s.driver.next_checkpoint = 7;
  s.stall = 100;
  EXPECT_EQ(run_once(&s), expected);
}

TEST(Run, StopsAsSoonAsItCanNoLongerBeatTheBest) {
  using m = optimizer_maps::five_lap_strip;
  surface_ptr map = own(optimizer_maps::make_five_lap_strip());
  ASSERT_TRUE(map);
  optimizer_maps::set_row0("strip5", 0.5f, {{m::patch_x(1), m::start_y}});
  const track t = make_track(m::start_x, m::start_y, m::start_angle);
  search_state s = state_for("strip5", &t, map.get());
  const int32_t time = run_once(&s);

  // One tick more allowed: the run is timed in full.
  s.best_time = time + 1;
  EXPECT_EQ(run_once(&s), time);
  // A tie could not be kept: the run stops after the tick before it.
  s.best_time = time;
  EXPECT_EQ(run_once(&s), failed_time);
  EXPECT_EQ(s.tick, time - 1);
  EXPECT_EQ(s.laps, 4);
  // The first best time, 19999, ends every run by tick 19998.
  s.best_time = failed_time;
  optimizer_maps::set_row0("strip5", -1.0f, {{m::patch_x(1), m::start_y}});
  EXPECT_EQ(run_once(&s), failed_time);
  EXPECT_EQ(s.tick, failed_time - 1);
}

TEST(Run, LapAbandonedOrSectorSkippedFailsAtOnce) {
  struct lap_case {
    const char* what;
    uint8_t red_after;  // red of the column the car enters on tick 1
    bool fails_on_tick_1;
  };
  const lap_case cases[] = {
      {"sector 1 then 3: skipped (lap_state 3)", 24, true},
      {"sector 1 then red 5: back on the line (lap_state 2)", 5, true},
      {"sector 1 then 2: in order", 16, false},
      {"sector 1 then red 0: nothing", 0, false},
  };
  for (const lap_case& c : cases) {
    SCOPED_TRACE(c.what);
    surface_ptr map = own(optimizer_maps::make_uniform_map(200, 100, 0, 255, 0));
    ASSERT_TRUE(map);
    test_support::fill_rect(map.get(), 100, 0, 1, 100, 8, 255, 0);
    test_support::fill_rect(map.get(), 99, 0, 1, 100, c.red_after, 255, 0);
    optimizer_maps::set_row0("stripes", 0.5f, {{0, 50}});
    const track t = make_track(100, 50, 0);
    search_state s = state_for("stripes", &t, map.get());
    EXPECT_EQ(run_once(&s), failed_time);
    if (c.fails_on_tick_1) {
      EXPECT_EQ(s.tick, 1);
    } else {
      // It drives on to the map edge and stalls there.
      EXPECT_GT(s.tick, 100);
    }
  }
}

TEST(Run, HundredStalledTicksAreAllowedAHundredAndFirstFails) {
  // The car starts on the left map edge (x = 15) heading 279 degrees, its
  // checkpoint straight below. Every move leaves the map, and so stops the
  // car, until its turn toward 270 degrees points it down: steering of
  // 40/255 hundredths of a radian per tick (blue 215) gets there on tick
  // 100, after 100 stalled ticks; 39/255 (blue 216) only on tick 102.
  struct stall_case {
    uint8_t blue;
    bool fails_on_tick_100;
  };
  for (const stall_case& c : {stall_case{215, false}, stall_case{216, true}}) {
    SCOPED_TRACE(static_cast<int>(c.blue));
    surface_ptr map = own(optimizer_maps::make_uniform_map(100, 400, 0, 255, c.blue));
    ASSERT_TRUE(map);
    optimizer_maps::set_row0("edge", 0.5f, {{15, 100000}});
    const track t = make_track(15, 30, 279);
    search_state s = state_for("edge", &t, map.get());
    EXPECT_EQ(run_once(&s), failed_time);
    if (c.fails_on_tick_100) {
      EXPECT_EQ(s.tick, 100);
      EXPECT_EQ(s.stall, 101);
    } else {
      // Moving again resets the count; the run ends at the bottom edge.
      EXPECT_GT(s.tick, 200);
      EXPECT_GT(s.run_car.y, 300.0f);
    }
  }
}

TEST(Run, TickLimitEndsARunThatNeverStalls) {
  // A negative tolerance makes the driver brake whenever it moves forward:
  // the car creeps, never stalled for long, and laps nothing.
  surface_ptr map = own(optimizer_maps::make_uniform_map(400, 100, 0, 255, 0));
  ASSERT_TRUE(map);
  optimizer_maps::set_row0("creep", -1.0f, {{0, 50}});
  const track t = make_track(385, 50, 0);
  search_state s = state_for("creep", &t, map.get());
  // With no best time to stop at, the tick limit ends the run: at the end
  // of the first tick numbered above it.
  s.best_time = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(run_once(&s), failed_time);
  EXPECT_EQ(s.tick, tick_limit + 1);
  EXPECT_LE(s.stall, stall_limit);
  EXPECT_LT(s.run_car.x, 385.0f);
}

TEST(Run, CheckpointsOffTheMapAreDrivenAtSafely) {
  // Mutations may put checkpoints anywhere: the driver only aims at them.
  surface_ptr map = own(optimizer_maps::make_uniform_map(200, 100, 0, 255, 0));
  ASSERT_TRUE(map);
  optimizer_maps::set_row0("far", 0.5f, {{-100000, -100000}, {2000000000, 5}, {-1, 77}, {40, 40}});
  const track t = make_track(100, 50, 90);
  search_state s = state_for("far", &t, map.get());
  EXPECT_EQ(run_once(&s), failed_time);
  EXPECT_GE(s.run_car.x, 15.0f);
  EXPECT_LE(s.run_car.x, 185.0f);
  EXPECT_GE(s.run_car.y, 15.0f);
  EXPECT_LE(s.run_car.y, 85.0f);
}

TEST(Run, RunsAndPassesAllocateNothing) {
  using m = optimizer_maps::five_lap_strip;
  surface_ptr map = own(optimizer_maps::make_five_lap_strip());
  ASSERT_TRUE(map);
  optimizer_maps::set_row0("strip5", 0.5f,
                           {{m::patch_x(1), m::start_y}, {m::patch_x(5), m::start_y}});
  const track t = make_track(m::start_x, m::start_y, m::start_angle);
  FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_TRUE(sink);
  search_state s = state_for("strip5", &t, map.get());
  s.out = sink;
  const long before = allocations;
  const int32_t time = run_once(&s);
  run_pass(&s);
  EXPECT_EQ(allocations, before);
  EXPECT_EQ(s.best_time, time);
  std::fclose(sink);
  // The count is live.
  std::unique_ptr<int> probe(new int(1));
  EXPECT_EQ(allocations, before + 1);
}

// A fixed sequence of draws, the same on every machine.
int32_t next_lcg(void* context) {
  uint32_t* state = static_cast<uint32_t*>(context);
  *state = *state * 1103515245u + 12345u;
  return static_cast<int32_t>(*state >> 1);
}

TEST(Search, PassOnARingPrintsRowsThatDriveTheirTimes) {
  using m = optimizer_maps::ring;
  surface_ptr map = own(optimizer_maps::make_ring());
  ASSERT_TRUE(map);
  optimizer_maps::set_row0("ring", 0.5f, {});
  ASSERT_EQ(seed_checkpoints(map.get(), dummy_list, list_capacity), 31);
  const track t = make_track(m::start_x, m::start_y, m::start_angle);

  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  uint32_t seed = 2024;
  search_state s = state_for("ring", &t, map.get());
  s.out = out;
  s.random = random_source{next_lcg, &seed};
  s.precision = 6;
  EXPECT_TRUE(run_pass(&s));
  std::fclose(out);
  const std::string output(text, size);
  std::free(text);

  // The first trial times the seeded row: a record.
  ASSERT_EQ(output.rfind("trying with 6 pixel precision...\nnew record: ", 0), 0u) << output;
  EXPECT_EQ(s.record, 1);
  EXPECT_EQ(s.precision, 3);
  // Mutations improved on it too (with these draws).
  size_t records = 0;
  for (size_t at = output.find("new record: "); at != std::string::npos;
       at = output.find("new record: ", at + 1))
    ++records;
  EXPECT_GT(records, 1u) << output;

  // The last row printed is the row left in the table, and timing it again
  // from its printed text gives its time.
  const size_t last = output.rfind("/* ");
  ASSERT_NE(last, std::string::npos);
  int32_t printed_time = 0;
  char name[16] = {};
  float tolerance = 0;
  int used = 0;
  ASSERT_EQ(std::sscanf(output.c_str() + last, "/* %d */ \"%15[^\"]\", %f, (coord[]){ %n",
                        &printed_time, name, &tolerance, &used),
            3);
  EXPECT_EQ(printed_time, s.best_time);
  EXPECT_STREQ(name, "ring");
  std::vector<coord> printed;
  const char* p = output.c_str() + last + used;
  coord c{};
  int step = 0;
  while (std::sscanf(p, "%d,%d, %n", &c.x, &c.y, &step) == 2) {
    printed.push_back(c);
    p += step;
  }
  ASSERT_EQ(printed.size(), static_cast<size_t>(s.n) + 1);
  EXPECT_EQ(printed.back(), (coord{-1, -1}));
  for (int i = 0; i <= s.n; ++i) EXPECT_EQ(dummy_list[i], printed[static_cast<size_t>(i)]);
  printed.pop_back();
  optimizer_maps::set_row0("ring", tolerance, printed);
  search_state again = state_for("ring", &t, map.get());
  EXPECT_EQ(run_once(&again), printed_time);
}

}  // namespace
