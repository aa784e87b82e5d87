// A track made by hand, without the track maker and without a rebuild: an
// oval drawn by the test and one list entry are checked by trackcheck,
// raced by a server and three bots with a row seeded at load, tuned by the
// optimizer, which stores its row, and raced again by the same bots on the
// stored row.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "tests/tracks/oval.h"

namespace {

const std::string bin = RALLOX_BIN_DIR;

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct run_result {
  int status;
  std::string out, err;
};

run_result run(const std::vector<std::string>& argv, const std::string& cwd,
               const std::vector<std::string>& env = {}, int timeout_ms = 120000) {
  test_support::child_process p;
  test_support::start_options options;
  options.env = env;
  EXPECT_TRUE(p.start(argv[0], argv, cwd, options));
  const int status = p.wait_exit(timeout_ms);
  return run_result{status, p.out(), p.err()};
}

// Collects the process's output until `needle` shows `times` times in it.
bool wait_for_count(test_support::child_process* p, const std::string& needle, int times,
                    int timeout_ms, bool from_stderr = false) {
  for (int waited = 0; waited <= timeout_ms; waited += 200) {
    if (count_of(from_stderr ? p->err() : p->out(), needle) >= times) return true;
    p->wait_for_output("\x01", 200, from_stderr);  // never written: collects for 200 ms
  }
  return false;
}

TEST(HandMadeTrack, CheckedSeededRacedTunedAndRacedAgain) {
  test_support::fixture_dir dir;
  SDL_Surface* fun = oval::make_function_map();
  SDL_Surface* picture = oval::make_picture();
  ASSERT_TRUE(fun && picture);
  // One list entry of ten lines (it also makes the folder tracks/).
  dir.write_file("tracks/list.txt", "oval\nOval\nDrawn by hand\nEasy\n" +
                                        std::to_string(oval::start_x) + "\n" +
                                        std::to_string(oval::start_y) + "\n" +
                                        std::to_string(oval::start_angle) + "\n0\nRound\n\n");
  ASSERT_TRUE(test_support::write_png(fun, dir.file("tracks/oval_function.png")));
  ASSERT_TRUE(test_support::write_png(picture, dir.file("tracks/oval.png")));
  SDL_FreeSurface(fun);
  SDL_FreeSurface(picture);

  // Sound: the seeded row drives five laps.
  run_result check = run({bin + "/trackcheck"}, dir.path());
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "tracks/list.txt: 1 track, no problem\n");

  // A server racing the oval, one lap a race, and three bots that stay
  // from race to race, as the package's services do.
  test_support::child_process server;
  ASSERT_TRUE(server.start(bin + "/server", {bin + "/server", "oval", "1", "1", "private", "nocol"},
                           dir.path()));
  ASSERT_TRUE(server.wait_for_output("go\n", 5000)) << server.out() << server.err();
  std::vector<std::unique_ptr<test_support::child_process>> bots;
  for (int i = 0; i < 3; ++i) {
    bots.push_back(std::make_unique<test_support::child_process>());
    ASSERT_TRUE(
        bots.back()->start(bin + "/bot", {bin + "/bot", "127.0.0.1", "3600", "0"}, dir.path()));
  }
  // No row anywhere: every bot seeds one when the race begins, and the
  // three finish it.
  ASSERT_TRUE(wait_for_count(&server, "top 3 : ", 1, 60000)) << server.out() << server.err();
  const std::string seeded = "no checkpoint row for track oval: ";
  for (auto& bot : bots) {
    EXPECT_TRUE(bot->wait_for_output(seeded, 5000, true));
    EXPECT_EQ(bot->err().rfind(seeded, 0), 0u) << bot->err();
  }

  // The optimizer tunes it and stores its row, while the race goes on.
  run_result tuned = run({bin + "/optimizer", "oval"}, dir.path(),
                         {"RALLOX_SEED=21", "RALLOX_SAVE_ROW=1", "RALLOX_THREADS=2"});
  EXPECT_EQ(tuned.status, 0) << tuned.err;
  const size_t last = tuned.out.rfind("/* ");
  ASSERT_NE(last, std::string::npos) << tuned.out;
  const std::string row = tuned.out.substr(last, tuned.out.find('\n', last) + 1 - last);
  std::ifstream in(dir.file("tracks/checkpoints.txt"));
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, row);

  // The next race that begins is driven by the stored row, with no rebuild
  // and no restart: each bot reads the file again, seeds nothing, and the
  // three finish that race.
  const std::string changed = "tracks/checkpoints.txt changed: 1 row read\n";
  for (auto& bot : bots)
    EXPECT_TRUE(wait_for_count(bot.get(), changed, 1, 60000, true)) << bot->err();
  const int finished = count_of(server.out(), "top 3 : ");
  EXPECT_TRUE(wait_for_count(&server, "top 3 : ", finished + 1, 60000)) << server.out();
  server.kill();
  for (auto& bot : bots) {
    bot->signal(SIGTERM);
    EXPECT_EQ(bot->wait_exit(3000), 0);
    EXPECT_EQ(bot->out().rfind("server asked for track : oval\n", 0), 0u) << bot->out();
    EXPECT_EQ(count_of(bot->out(), "quit\n"), 1) << bot->out();
    EXPECT_EQ(count_of(bot->err(), seeded), 1) << bot->err();
    EXPECT_EQ(count_of(bot->err(), changed), 1) << bot->err();
  }
  const std::string& log = server.out();
  EXPECT_GE(count_of(log, "top 1 : \"Checkpoint\" bot(0) - 32\n"), 2) << log;
  EXPECT_EQ(count_of(log, "unsync"), 0) << log;

  // A fresh start reads the stored row too: the folder checks sound with it.
  check = run({bin + "/trackcheck", dir.path(), "oval"}, "/");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, dir.path() + "/tracks/list.txt: 1 track, no problem\n");
}

}  // namespace
