// The optimizer as a process in fixture working directories: command line,
// start-up failures, a track with a row that fails every run, and a whole
// search on a seeded five-lap strip that ends by itself.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/optimizer/maps.h"
#include "tests/support/support.h"

namespace {

const std::string optimizer_path = std::string(RALLOX_BIN_DIR) + "/optimizer";

using surface_ptr = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

surface_ptr own(SDL_Surface* s) { return surface_ptr(s, SDL_FreeSurface); }

struct result {
  int status;
  std::string out;
  std::string err;
};

result run_optimizer(const std::vector<std::string>& args, const std::string& cwd,
                     int timeout_ms = 60000) {
  test_support::child_process p;
  std::vector<std::string> argv = {optimizer_path};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_TRUE(p.start(optimizer_path, argv, cwd));
  const int status = p.wait_exit(timeout_ms);
  return result{status, p.out(), p.err()};
}

std::string sweep() {
  std::string s;
  for (int p : {50, 25, 12, 6, 3, 1})
    s += "trying with " + std::to_string(p) + " pixel precision...\n";
  return s;
}

TEST(OptimizerProcess, WrongArgumentCountPrintsUsageBeforeReadingTheCatalogue) {
  // No tracks/ at all: the usage comes first.
  test_support::fixture_dir empty;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"first", "second"}}) {
    const result r = run_optimizer(args, empty.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage : " + optimizer_path +
                         " track\n  track:  the name of the track you want to optimize.\n"
                         "Look at the source code for more details...\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(OptimizerProcess, CatalogueFailures) {
  test_support::fixture_dir missing;
  result r = run_optimizer({"first"}, missing.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "can't open track list\nUnable to load tracks!\n");
  EXPECT_EQ(r.out, "");

  test_support::fixture_dir empty;
  empty.write_file("tracks/list.txt", "");
  r = run_optimizer({"first"}, empty.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no circuits found !\nUnable to load tracks!\n");
  EXPECT_EQ(r.out, "");
}

TEST(OptimizerProcess, TrackNotInTheCatalogue) {
  test_support::fixture_dir dir(
      {test_support::fixture_track{"strip"}, test_support::fixture_track{"other"}});
  for (const char* name : {"Strip", "stri", "strip ", "nowhere"}) {
    const result r = run_optimizer({name}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Unable to load track ") + name + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(OptimizerProcess, FunctionMapThatDoesNotLoad) {
  test_support::fixture_track t{"strip"};
  t.write_function_map = false;
  test_support::fixture_dir dir({t});
  result r = run_optimizer({"strip"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("IMG_Load: ", 0), 0u) << r.err;
  EXPECT_GT(r.err.size(), std::string("IMG_Load: \n").size());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.out, "");

  // A file that is no image at all.
  dir.write_file("tracks/strip_function.png", "not a picture\n");
  r = run_optimizer({"strip"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("IMG_Load: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(OptimizerProcess, TrackWithARowIsNotSeededAndEndsAfterASweepOfFailures) {
  // "first" has a row. On this map the car enters sector 3 straight from
  // sector 1 on its second tick, whatever its checkpoints: every run fails.
  surface_ptr map = own(optimizer_maps::make_uniform_map(600, 100, 24, 255, 0));
  test_support::fill_rect(map.get(), 540, 0, 1, 100, 8, 255, 0);
  test_support::fixture_track t{"first", map.get(), 540, 50, 0};
  test_support::fixture_dir dir({t});
  const result r = run_optimizer({"first"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, sweep());
  EXPECT_EQ(r.err, "");
}

TEST(OptimizerProcess, SeededStripRecordsOnceAndEndsAfterTheSecondSweep) {
  // The seeded list aims the car straight down the strip, which is the
  // fastest way round: its first run is the one record, whatever the
  // random draws, and the second sweep brings none.
  using m = optimizer_maps::five_lap_strip;
  surface_ptr map = own(optimizer_maps::make_five_lap_strip());
  ASSERT_TRUE(map);
  const int32_t best =
      optimizer_maps::straight_lap_tick(map.get(), m::start_x, m::start_y, 5, 20001);
  ASSERT_GT(best, 0);
  test_support::fixture_dir dir(
      {test_support::fixture_track{"strip5", map.get(), m::start_x, m::start_y, m::start_angle}});

  const result r = run_optimizer({"strip5"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // 31 seeded checkpoints ten pixels apart: the first pass keeps every
  // other one, the second every other one of those.
  std::string row = "/* " + std::to_string(best) + " */ \"strip5\", 0.50, (coord[]){ ";
  for (int k = 1; k <= 31; k += 2) row += std::to_string(m::patch_x(k)) + ",50, ";
  row += "-1,-1, },\n";
  std::string expected =
      "trying to create some checkpoints... done\n"
      "removing 15 checkpoints...\n"
      "trying with 50 pixel precision...\n"
      "new record: " +
      std::to_string(best) + "!!!\n" + row + "removing 8 checkpoints...\n";
  const std::string first_sweep = sweep();
  expected += first_sweep.substr(first_sweep.find('\n') + 1);
  expected += "starting again...\n" + sweep();
  EXPECT_EQ(r.out, expected);
}

}  // namespace
