// The optimizer as a process in fixture working directories: command line,
// start-up failures, a track with a row that fails every run, and a whole
// search on a seeded five-lap strip that ends by itself.
#include <SDL.h>
#include <SDL_image.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/optimizer/maps.h"
#include "tests/support/support.h"

namespace {

const std::string optimizer_path = std::string(RALLOX_BIN_DIR) + "/optimizer";
const std::string trackview_path = std::string(RALLOX_BIN_DIR) + "/trackview";

using surface_ptr = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

surface_ptr own(SDL_Surface* s) { return surface_ptr(s, SDL_FreeSurface); }

struct result {
  int status;
  std::string out;
  std::string err;
};

result run_optimizer(const std::vector<std::string>& args, const std::string& cwd,
                     int timeout_ms = 60000,
                     const test_support::start_options& options = test_support::start_options{}) {
  test_support::child_process p;
  std::vector<std::string> argv = {optimizer_path};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_TRUE(p.start(optimizer_path, argv, cwd, options));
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
  EXPECT_EQ(r.err, "can't open track list\n" +
                       test_support::track_list_line(missing.path(), "No such file or directory") +
                       "Unable to load tracks!\n");
  EXPECT_EQ(r.out, "");

  test_support::fixture_dir empty;
  empty.write_file("tracks/list.txt", "");
  r = run_optimizer({"first"}, empty.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no circuits found !\n" +
                       test_support::track_list_line(empty.path(), "no track in it") +
                       "Unable to load tracks!\n");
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

TEST(OptimizerProcess, SavedRowIsTheLastRecordAndStartsTheNextSearch) {
  // RALLOX_SAVE_ROW=1 stores the record in tracks/checkpoints.txt, keeping
  // the other lines; the next search starts from it instead of seeding.
  using m = optimizer_maps::five_lap_strip;
  surface_ptr map = own(optimizer_maps::make_five_lap_strip());
  ASSERT_TRUE(map);
  test_support::fixture_dir dir(
      {test_support::fixture_track{"strip5", map.get(), m::start_x, m::start_y, m::start_angle}});
  const std::string other = "/* 900 */ \"oval\", 0.55, (coord[]){ 10,20, -1,-1, },\n";
  dir.write_file("tracks/checkpoints.txt", "# mine\n" + other);
  test_support::start_options options;
  options.env = {"RALLOX_SEED=3", "RALLOX_SAVE_ROW=1"};
  const result r = run_optimizer({"strip5"}, dir.path(), 60000, options);
  EXPECT_EQ(r.status, 0);
  const size_t row_at = r.out.find("/* ");
  ASSERT_NE(row_at, std::string::npos);
  const std::string row = r.out.substr(row_at, r.out.find('\n', row_at) + 1 - row_at);
  const std::string time = row.substr(3, row.find(' ', 3) - 3);
  EXPECT_EQ(r.err,
            "tracks/checkpoints.txt: row of strip5 stored (five laps in " + time + " ticks)\n");
  std::ifstream in(dir.file("tracks/checkpoints.txt"));
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, "# mine\n" + other + row);

  // The stored row is the starting row, not a seeded one: pruned as every
  // pass prunes, it drives the same time.
  const result again = run_optimizer({"strip5"}, dir.path(), 60000, options);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.rfind("removing 8 checkpoints...\ntrying with 50 pixel precision...\n"
                            "new record: " +
                                time + "!!!\n",
                            0),
            0u)
      << again.out;

  for (const char* bad : {"yes", "2", " 1"}) {
    test_support::start_options refused;
    refused.env = {std::string("RALLOX_SAVE_ROW=") + bad};
    const result no = run_optimizer({"strip5"}, dir.path(), 60000, refused);
    EXPECT_EQ(no.status, 1);
    EXPECT_EQ(no.err, std::string("RALLOX_SAVE_ROW must be 1 (store the final row) or 0, not \"") +
                          bad + "\"\n");
  }
}

// The pack's first track under a name that has no row: the list seeded
// from its function map laps it, and mutations of it often lap it faster,
// so records come often and which ones depends on every draw.
struct seeded_dir {
  surface_ptr map = own(IMG_Load(RALLOX_SOURCE_DIR "/data/tracks/first_function.png"));
  test_support::fixture_dir dir{{test_support::fixture_track{"seeded", map.get(), 440, 242, 179}}};
};

// Standard output of a search on the seeded track up to the start of its
// second pass (the program is stopped there: a whole search takes long).
std::string first_pass(const seeded_dir& seeded, const std::string& seed) {
  test_support::child_process p;
  test_support::start_options options;
  options.env = {"RALLOX_SEED=" + seed};
  EXPECT_TRUE(p.start(optimizer_path, {optimizer_path, "seeded"}, seeded.dir.path(), options));
  const std::string second = "trying with 25 pixel precision...\n";
  EXPECT_TRUE(p.wait_for_output(second, 60000)) << p.out();
  p.kill();
  EXPECT_EQ(p.err(), "");
  return p.out().substr(0, p.out().find(second));
}

TEST(OptimizerProcess, TheSameSeedGivesTheSameSearch) {
  seeded_dir seeded;
  ASSERT_TRUE(seeded.map);
  const std::string first = first_pass(seeded, "12345");
  // More than the first run's record: the draws made some.
  const size_t record = first.find("new record: ");
  ASSERT_NE(record, std::string::npos) << first;
  EXPECT_NE(first.find("new record: ", record + 1), std::string::npos) << first;
  EXPECT_EQ(first_pass(seeded, "12345"), first);
  // The seed is what makes the search: another one takes another road.
  EXPECT_NE(first_pass(seeded, "54321"), first);
}

TEST(OptimizerProcess, SettingsThatAreNoNumbersAreRefused) {
  test_support::fixture_dir dir({test_support::fixture_track{"strip"}});
  struct bad_setting {
    const char* name;
    const char* range;
    std::vector<const char*> values;
  };
  const bad_setting settings[] = {
      {"RALLOX_SEED", "0 to 4294967295", {"x", "12a", "-1", "4294967296", " 7", "1e3"}},
      {"RALLOX_THREADS", "1 to 256", {"0", "257", "four", "-2", "2 "}},
  };
  for (const bad_setting& setting : settings) {
    for (const char* bad : setting.values) {
      SCOPED_TRACE(std::string(setting.name) + "=" + bad);
      test_support::start_options options;
      options.env = {std::string(setting.name) + "=" + bad};
      const result r = run_optimizer({"strip"}, dir.path(), 60000, options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string(setting.name) + " must be a whole number from " + setting.range +
                           ", not \"" + bad + "\"\n");
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(OptimizerProcess, OneThreadOrManyPrintTheSame) {
  // The whole search on the seeded five-lap strip, plain and on 3 threads.
  using m = optimizer_maps::five_lap_strip;
  surface_ptr map = own(optimizer_maps::make_five_lap_strip());
  ASSERT_TRUE(map);
  test_support::fixture_dir dir(
      {test_support::fixture_track{"strip5", map.get(), m::start_x, m::start_y, m::start_angle}});
  std::vector<std::string> outs;
  for (const char* threads : {"1", "3"}) {
    test_support::start_options options;
    options.env = {"RALLOX_SEED=77", std::string("RALLOX_THREADS=") + threads};
    const result r = run_optimizer({"strip5"}, dir.path(), 60000, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    outs.push_back(r.out);
  }
  EXPECT_NE(outs[0].find("new record: "), std::string::npos);
  EXPECT_EQ(outs[1], outs[0]);
}

// A track with a row on which every run fails at once: a quick search of
// one sweep.
struct failing_dir {
  surface_ptr map = own(optimizer_maps::make_uniform_map(600, 100, 24, 255, 0));
  std::unique_ptr<test_support::fixture_dir> dir;
  failing_dir() {
    test_support::fill_rect(map.get(), 540, 0, 1, 100, 8, 255, 0);
    dir.reset(new test_support::fixture_dir(
        {test_support::fixture_track{"first", map.get(), 540, 50, 0}}));
  }
};

TEST(OptimizerProcess, SeedAndProgressGoToATerminalOnly) {
  failing_dir f;
  test_support::start_options options;
  options.env = {"RALLOX_SEED=4294967295"};

  // Standard error a pipe: nothing there, standard output as always.
  result r = run_optimizer({"first"}, f.dir->path(), 60000, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, sweep());
  EXPECT_EQ(r.err, "");

  // On a terminal: the seed, then the live line, redrawn in place and
  // erased at the end; standard output still exactly the same.
  options.stderr_on_terminal = true;
  r = run_optimizer({"first"}, f.dir->path(), 60000, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, sweep());
  const std::string seed_line =
      "seed 4294967295 (RALLOX_SEED=4294967295 runs this search again)\r\n";
  ASSERT_EQ(r.err.rfind(seed_line, 0), 0u) << r.err;
  EXPECT_NE(
      r.err.find("\rpass 1 at 50 px: trial 0/1000, no lap time yet, 0 runs/s, 0 records\033[K"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\rpass 6 at 1 px: trial "), std::string::npos) << r.err;
  const std::string erase = "\r\033[K";
  ASSERT_GE(r.err.size(), erase.size());
  EXPECT_EQ(r.err.substr(r.err.size() - erase.size()), erase) << r.err;
  // Nothing but the seed ends a line there: the live line never scrolls.
  EXPECT_EQ(r.err.find('\n'), seed_line.size() - 1);
}

// The files of a folder, sorted.
std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The second line of the search's output on the seeded five-lap strip: its
// one record row.
struct strip_search {
  surface_ptr map = own(optimizer_maps::make_five_lap_strip());
  test_support::fixture_dir dir{{test_support::fixture_track{
      "strip5", map.get(), optimizer_maps::five_lap_strip::start_x,
      optimizer_maps::five_lap_strip::start_y, optimizer_maps::five_lap_strip::start_angle}}};
  int32_t best =
      optimizer_maps::straight_lap_tick(map.get(), optimizer_maps::five_lap_strip::start_x,
                                        optimizer_maps::five_lap_strip::start_y, 5, 20001);
};

std::string record_line(const std::string& out) {
  const size_t at = out.find("/* ");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

TEST(OptimizerProcess, APictureOfEveryRecordWhenAsked) {
  strip_search strip;
  ASSERT_GT(strip.best, 0);
  test_support::start_options plain;
  plain.env = {"RALLOX_SEED=5"};
  const result without = run_optimizer({"strip5"}, strip.dir.path(), 60000, plain);

  test_support::start_options asked = plain;
  const std::string folder = strip.dir.file("records");
  asked.env.push_back("RALLOX_RECORD_PNG=" + folder);
  const result with = run_optimizer({"strip5"}, strip.dir.path(), 60000, asked);
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(with.err, "");
  EXPECT_EQ(with.out, without.out);
  // One record, one picture of the map's size.
  const std::vector<std::string> files = files_in(folder);
  ASSERT_EQ(files, std::vector<std::string>{"strip5-0001-" + std::to_string(strip.best) + ".png"});
  surface_ptr picture = own(IMG_Load((folder + "/" + files[0]).c_str()));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->w, optimizer_maps::five_lap_strip::width);
  EXPECT_EQ(picture->h, optimizer_maps::five_lap_strip::height);

  // A folder that cannot be made: said at once, before any output.
  asked.env.back() = "RALLOX_RECORD_PNG=" + strip.dir.file("tracks/list.txt/records");
  const result refused = run_optimizer({"strip5"}, strip.dir.path(), 60000, asked);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(
      refused.err.rfind(
          "RALLOX_RECORD_PNG: cannot make " + strip.dir.file("tracks/list.txt/records") + ": ", 0),
      0u)
      << refused.err;
  EXPECT_EQ(refused.out, "");
}

TEST(TrackviewProcess, DrawsARecordRowPastedOrFromAFile) {
  strip_search strip;
  ASSERT_GT(strip.best, 0);
  test_support::start_options options;
  options.env = {"RALLOX_SEED=5"};
  const result search = run_optimizer({"strip5"}, strip.dir.path(), 60000, options);
  const std::string row = record_line(search.out);
  ASSERT_FALSE(row.empty()) << search.out;
  strip.dir.write_file("rows.txt", search.out);
  const std::string verdict = "five laps in " + std::to_string(strip.best) + " ticks";

  for (const std::vector<std::string>& how :
       {std::vector<std::string>{"-r", row},
        std::vector<std::string>{"-R", strip.dir.file("rows.txt")}}) {
    SCOPED_TRACE(how[0]);
    const std::string png = strip.dir.file("view" + how[0] + ".png");
    test_support::child_process p;
    std::vector<std::string> argv = {trackview_path, how[0], how[1], strip.dir.path(), png};
    ASSERT_TRUE(p.start(trackview_path, argv, strip.dir.path()));
    EXPECT_EQ(p.wait_exit(60000), 0) << p.err();
    EXPECT_NE(p.out().find(verdict), std::string::npos) << p.out();
    surface_ptr picture = own(IMG_Load(png.c_str()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->w, optimizer_maps::five_lap_strip::width);
  }

  // Text that is no row.
  test_support::child_process p;
  ASSERT_TRUE(p.start(trackview_path,
                      {trackview_path, "-r", "new record: 1!!!", strip.dir.path(), "x.png"},
                      strip.dir.path()));
  EXPECT_EQ(p.wait_exit(60000), 1);
  EXPECT_EQ(p.err(), "not a record row: new record: 1!!!\n");
}

}  // namespace
