// trackcheck on a table of broken folders, each a hand-made oval with one
// fault: every problem named by its list line (or rows-file line) with the
// pixel where it shows, status 0 only for the sound folder.
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "tests/support/support.h"
#include "tests/tracks/oval.h"

namespace {

const std::string bin = RALLOX_BIN_DIR;
const std::string trackcheck_path = bin + "/trackcheck";

std::string entry(const std::string& name, const std::string& x = "320",
                  const std::string& y = "75", const std::string& info1 = "Oval",
                  const std::string& separator = "") {
  return name + "\n" + info1 + "\nDrawn by hand\nEasy\n" + x + "\n" + y + "\n0\n0\nRound\n" +
         separator + "\n";
}

struct folder {
  test_support::fixture_dir dir;
  SDL_Surface* fun = oval::make_function_map();
  SDL_Surface* picture = oval::make_picture();
  std::string list = entry("oval");
  bool write_map = true;
  ~folder() {
    SDL_FreeSurface(fun);
    SDL_FreeSurface(picture);
  }
  void write() {
    dir.write_file("tracks/list.txt", list);
    if (picture) {
      ASSERT_TRUE(test_support::write_png(picture, dir.file("tracks/oval.png")));
    }
    if (write_map) {
      ASSERT_TRUE(test_support::write_png(fun, dir.file("tracks/oval_function.png")));
    }
  }
  // Paints every road pixel of the wedge (from across_from on) in one colour.
  void paint_wedge(int wedge, double across_from, uint8_t r, uint8_t g) {
    for (int y = 0; y < oval::height; ++y)
      for (int x = 0; x < oval::width; ++x) {
        double across = 0;
        if (oval::wedge_at(x, y, &across) == wedge && across >= across_from)
          test_support::fill_rect(fun, x, y, 1, 1, r, g, 0);
      }
  }
  void grass_to_walls() {
    for (int y = 0; y < oval::height; ++y)
      for (int x = 0; x < oval::width; ++x) {
        double across = 0;
        if (oval::wedge_at(x, y, &across) < 0) test_support::fill_rect(fun, x, y, 1, 1, 0, 0, 0);
      }
  }
};

struct checked {
  int status;
  std::vector<std::string> lines;
};

checked check(const std::string& cwd) {
  test_support::child_process p;
  EXPECT_TRUE(p.start(trackcheck_path, {trackcheck_path}, cwd));
  checked c{p.wait_exit(60000), {}};
  std::istringstream in(p.out());
  for (std::string line; std::getline(in, line);) c.lines.push_back(line);
  return c;
}

struct broken_case {
  const char* what;
  std::function<void(folder*)> make;
  std::vector<std::string> expected;  // each the start of a line of the output
};

TEST(TrackCheck, EveryProblemIsNamedWithItsLine) {
  const std::string rest_of_empty_name =
      "the name line is empty: a line too many or too few above it shifts every line of the "
      "entry";
  const broken_case cases[] = {
      {"a blank line too many between two entries",
       [](folder* f) { f->list = entry("oval") + "\n" + entry("oval"); },
       {"tracks/list.txt:11: " + rest_of_empty_name,
        "tracks/list.txt:15: \"Easy\" is not a whole number (the start x of \"\"): it reads as 0",
        "tracks/list.txt:20: the line after the entry \"\" should be empty, not \"Round\"",
        "tracks/list.txt:11: tracks/_function.png is missing (the function map of \"\")"}},
      {"a start x that is no number",
       [](folder* f) { f->list = entry("oval", "3x0"); },
       {"tracks/list.txt:5: \"3x0\" is not a whole number (the start x of \"oval\"): it reads as "
        "3"}},
      {"a separator line with text",
       [](folder* f) { f->list = entry("oval", "320", "75", "Oval", "next"); },
       {"tracks/list.txt:10: the line after the entry \"oval\" should be empty, not \"next\""}},
      {"a line longer than one read",
       [](folder* f) { f->list = entry("oval", "320", "75", std::string(100, 'o')); },
       {"tracks/list.txt:2: the line is 100 characters long"}},
      {"the same name twice",
       [](folder* f) { f->list = entry("oval") + entry("oval"); },
       {"tracks/list.txt:11: the name \"oval\" is listed already at line 1"}},
      {"a name with a slash",
       [](folder* f) { f->list = entry("oval") + entry("../oval"); },
       {"tracks/list.txt:11: the name \"../oval\" holds a /"}},
      {"an entry cut short",
       [](folder* f) { f->list = entry("oval") + "cut\nshort\n"; },
       {"tracks/list.txt:11: the entry that starts here ends after 2 of its ten lines"}},
      {"no function map",
       [](folder* f) { f->write_map = false; },
       {"tracks/list.txt:1: tracks/oval_function.png is missing (the function map of \"oval\")"}},
      {"a picture of another size",
       [](folder* f) {
         SDL_FreeSurface(f->picture);
         f->picture = test_support::make_surface(320, 240);
       },
       {"tracks/list.txt:1: tracks/oval.png is 320x240 pixels and tracks/oval_function.png "
        "640x480: they must be the same size"}},
      {"a map over 4096 pixels wide",
       [](folder* f) {
         SDL_FreeSurface(f->fun);
         f->fun = test_support::make_surface(4097, 8);
       },
       {"tracks/list.txt:1: tracks/oval_function.png is 4097x8 pixels, larger than 4096x4096"}},
      {"a start off the map",
       [](folder* f) { f->list = entry("oval", "5"); },
       {"tracks/list.txt:5: the start (5, 75) of \"oval\" is off the map or closer than 15 pixels "
        "to its border (640x480)"}},
      {"a start on a wall",
       [](folder* f) { test_support::fill_rect(f->fun, 310, 65, 20, 20, 0, 0, 0); },
       {"tracks/list.txt:5: the start (320, 75) of \"oval\" is on a wall (green 0)"}},
      {"a start past the line",
       [](folder* f) { f->paint_wedge(0, 0.0, 40, 255); },
       {"tracks/list.txt:5: the start (320, 75) of \"oval\" is in sector 5 (red 40), not in the "
        "start zone"}},
      {"a sector left out",
       [](folder* f) { f->paint_wedge(7, 0.0, 48, 255); },
       {"tracks/list.txt:1: tracks/oval_function.png has no road in sector 7 (red 56 to 63"}},
      {"a wall across the road in sector 10",
       [](folder* f) {
         f->grass_to_walls();
         f->paint_wedge(10, 0.5, 80, 0);
       },
       {"tracks/list.txt:1: tracks/oval_function.png: sector 10 (around (",
        "tracks/list.txt:1: the checkpoint row of \"oval\" (seeded) does not drive five laps: "}},
      {"a row that leaves the road",
       [](folder* f) {
         f->dir.write_file("tracks/checkpoints.txt",
                           "/* 1 */ \"oval\", 0.50, (coord[]){ 20,20, -1,-1, },\n");
       },
       {"tracks/list.txt:1: the checkpoint row of \"oval\" (tracks/checkpoints.txt:1) does not "
        "drive five laps: five laps take more than 100000 ticks; 0 laps are done"}},
      {"a rows file with a bad line",
       [](folder* f) {
         f->dir.write_file("tracks/checkpoints.txt", "\n/* 1 */ \"oval\", 0.50, (coord[]){ 20,\n");
       },
       {"tracks/checkpoints.txt:2: not a checkpoint row as the optimizer prints it; \"oval\" has "
        "no row: one is seeded from its function map when it is raced"}},
  };
  for (const broken_case& c : cases) {
    SCOPED_TRACE(c.what);
    folder f;
    c.make(&f);
    f.write();
    const checked got = check(f.dir.path());
    EXPECT_EQ(got.status, 1);
    std::string all;
    for (const std::string& line : got.lines) all += line + "\n";
    for (const std::string& expected : c.expected) {
      bool found = false;
      for (const std::string& line : got.lines) found = found || line.rfind(expected, 0) == 0;
      EXPECT_TRUE(found) << expected << "\nin:\n" << all;
    }
    ASSERT_FALSE(got.lines.empty());
    EXPECT_EQ(got.lines.back().find(" problem"), got.lines.back().find(':') + 3) << all;
  }
}

TEST(TrackCheck, SoundFolderPassesAndArgumentsAreChecked) {
  folder f;
  f.write();
  checked got = check(f.dir.path());
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.lines, std::vector<std::string>{"tracks/list.txt: 1 track, no problem"});

  test_support::child_process p;
  ASSERT_TRUE(p.start(trackcheck_path, {trackcheck_path, f.dir.path(), "square"}, "/"));
  EXPECT_EQ(p.wait_exit(60000), 1);
  EXPECT_EQ(p.out(), f.dir.path() + "/tracks/list.txt: no track named \"square\"\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a", "b", "c"}, std::vector<std::string>{"--bogus"},
        std::vector<std::string>{"/no/such/folder"}}) {
    test_support::child_process q;
    std::vector<std::string> argv = {trackcheck_path};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(q.start(trackcheck_path, argv, "/"));
    EXPECT_EQ(q.wait_exit(60000), 2) << args[0];
    EXPECT_EQ(q.out(), "");
  }
  test_support::child_process help;
  ASSERT_TRUE(help.start(trackcheck_path, {trackcheck_path, "--help"}, "/"));
  EXPECT_EQ(help.wait_exit(60000), 0);
  EXPECT_EQ(help.out().rfind("Usage : trackcheck [folder] [track]\n", 0), 0u);
  test_support::child_process version;
  ASSERT_TRUE(version.start(trackcheck_path, {trackcheck_path, "--version"}, "/"));
  EXPECT_EQ(version.wait_exit(60000), 0);
  EXPECT_EQ(version.out().rfind("trackcheck (rallox) ", 0), 0u);
}

TEST(TrackCheck, ServerAndBotNameTheListLineOfATrackTheyCannotLoad) {
  // A blank line too many: the server names the list's bad lines at
  // start-up, and the line of the empty-named track it cannot load.
  folder f;
  f.list = entry("oval") + "\n" + entry("oval");
  f.write();
  test_support::child_process server;
  ASSERT_TRUE(server.start(bin + "/server", {bin + "/server", "s", "1", "1", "private", "nocol"},
                           f.dir.path()));
  ASSERT_TRUE(server.wait_for_output("go\n", 10000)) << server.out() << server.err();
  server.kill();
  for (const char* line :
       {"tracks/list.txt:11: the name line is empty", "tracks/list.txt:21: the entry that starts",
        "tracks/list.txt:21: tracks/_function.png is missing (the function map of \"\")\n"})
    EXPECT_NE(server.err().find(line), std::string::npos) << line << "\nin:\n" << server.err();
  EXPECT_NE(server.out().find("loading track \"oval\"\ngo\n"), std::string::npos) << server.out();

  // The bot asked to race a track whose map is missing says which line.
  folder g;
  g.list = entry("oval") + entry("gone");
  g.write();
  test_support::udp_endpoint stand_in;
  ASSERT_TRUE(stand_in.ok());
  test_support::child_process bot;
  ASSERT_TRUE(bot.start(bin + "/bot",
                        {bin + "/bot", "127.0.0.1", std::to_string(stand_in.port()), "0"},
                        g.dir.path()));
  uint8_t data[packet_capacity];
  uint16_t from = 0;
  ASSERT_GT(stand_in.receive(data, sizeof data, 5000, &from), 0);
  const size_t size = build_track(data, sizeof data, 0, "gone", 0, 1);
  ASSERT_TRUE(stand_in.send_to(from, data, size));
  EXPECT_EQ(bot.wait_exit(5000), 6);  // a track it cannot race
  EXPECT_EQ(bot.err(),
            "IMG_Load: Couldn't open tracks/gone_function.png\n"
            "tracks/list.txt:11: tracks/gone.png is missing (the track picture of \"gone\")\n"
            "tracks/list.txt:11: tracks/gone_function.png is missing (the function map of "
            "\"gone\")\n");
}

}  // namespace
