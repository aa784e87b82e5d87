// Bad files in the working directory, one table of cases run against the
// server, the bot and the optimizer as processes. Each program either says
// what is wrong in a clear line on standard error and ends with its
// documented status, or goes on where it is meant to go on (the server
// skips a track it cannot load, nobody needs the font). Never a crash.
//
// The fixture holds two drag-strip tracks, "simple" then "first"; the server
// races the list's last entry first, so a spoiled "first" is what it meets
// at once. The bot is told by a stand-in server to race the case's track,
// and the optimizer is asked for it.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "tests/support/support.h"

namespace {

using test_support::child_process;
using test_support::fixture_dir;

const std::string bin = RALLOX_BIN_DIR;
// The program keeps going (and is then stopped). For the optimizer, whose
// search ends by itself, a start outside the map means every trial fails at
// once: its first sweep brings no record and it ends with status 0.
constexpr int runs_on = -1;

struct outcome {
  int status;       // exit status, or runs_on
  const char* err;  // a text its standard error must hold ("" for none)
};

struct bad_file_case {
  const char* name;
  void (*spoil)(const fixture_dir& dir);
  const char* track;  // what the bot is sent and the optimizer is asked for
  outcome server;
  outcome bot;
  outcome optimizer;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string first_map = "tracks/first_function.png";

void truncate_map(const fixture_dir& d) {
  const std::string png = read_file(d.file(first_map));
  d.write_file(first_map, png.substr(0, png.size() / 2));
}
void corrupt_map(const fixture_dir& d) {
  std::string png = read_file(d.file(first_map));
  for (size_t i = 60; i < png.size() && i < 160; ++i) png[i] = static_cast<char>(png[i] ^ 0x5a);
  d.write_file(first_map, png);
}
void text_as_map(const fixture_dir& d) { d.write_file(first_map, "not a picture at all\n"); }
void folder_as_map(const fixture_dir& d) {
  std::remove(d.file(first_map).c_str());
  mkdir(d.file(first_map).c_str(), 0755);
}
void missing_map(const fixture_dir& d) { std::remove(d.file(first_map).c_str()); }
void missing_maps(const fixture_dir& d) {
  std::remove(d.file(first_map).c_str());
  std::remove(d.file("tracks/simple_function.png").c_str());
}
void tiny_map(const fixture_dir& d) {
  SDL_Surface* one = test_support::make_surface(1, 1);
  test_support::fill_rect(one, 0, 0, 1, 1, 0, 255, 0);
  ASSERT_TRUE(test_support::write_png(one, d.file(first_map)));
  SDL_FreeSurface(one);
}
void absurd_numbers(const fixture_dir& d) {
  d.write_file("tracks/list.txt", test_support::list_entry("simple", 540, 50, 0) +
                                      "first\na\nb\nc\n99999999999999999999\n-2147483649\n"
                                      "1e300\nnot a number\ntext\n\n");
}
void overlong_name(const fixture_dir& d) {
  // 150 characters: the first 78 are the name, the rest shifts the entry.
  d.write_file("tracks/list.txt", test_support::list_entry("simple", 540, 50, 0) +
                                      test_support::list_entry(std::string(150, 'n'), 540, 50, 0));
}
void missing_list(const fixture_dir& d) { std::remove(d.file("tracks/list.txt").c_str()); }
void empty_list(const fixture_dir& d) { d.write_file("tracks/list.txt", ""); }
void junk_list(const fixture_dir& d) {
  std::mt19937 random(13);
  std::string junk(3000, '\0');
  for (char& c : junk) c = static_cast<char>(random() % 256);
  d.write_file("tracks/list.txt", junk);
}
// Headers that declare 12000 x 12000 pixels (432 MB decoded) under the
// map's name: SDL_image goes by the content, so each is decoded as what it
// is unless refused first.
void big_bmp_map(const fixture_dir& d) {
  d.write_file(first_map, test_support::image_header_bytes("BMP", 12000, 12000));
}
void big_jpeg_map(const fixture_dir& d) {
  d.write_file(first_map, test_support::image_header_bytes("JPEG", 12000, 12000));
}
void missing_car(const fixture_dir& d) { std::remove(d.file("sprites/carA.png").c_str()); }
void missing_font(const fixture_dir& d) { std::remove(d.file("sprites/font.png").c_str()); }

const std::string cut_name(78, 'n');
const char* const too_large =
    "tracks/first_function.png: 12000x12000 pixels, larger than 4096x4096\n";

// clang-format off
const bad_file_case cases[] = {
  // name                spoil           track             server                                               bot                                  optimizer
  {"truncated_png",      truncate_map,   "first",          {runs_on, "IMG_Load: "},                             {6, "IMG_Load: "},                   {1, "IMG_Load: "}},
  {"corrupt_png",        corrupt_map,    "first",          {runs_on, "IMG_Load: "},                             {6, "IMG_Load: "},                   {1, "IMG_Load: "}},
  {"text_named_png",     text_as_map,    "first",          {runs_on, "IMG_Load: "},                             {6, "IMG_Load: "},                   {1, "IMG_Load: "}},
  {"folder_named_png",   folder_as_map,  "first",          {runs_on, "IMG_Load: "},                             {6, "IMG_Load: "},                   {1, "IMG_Load: "}},
  {"missing_map",        missing_map,    "first",          {runs_on, "IMG_Load: "},                             {6, "IMG_Load: "},                   {1, "IMG_Load: "}},
  {"no_map_at_all",      missing_maps,   "first",          {1, "no track of the track list could be loaded\n"}, {6, "IMG_Load: "},                   {1, "IMG_Load: "}},
  {"big_bmp_named_png",  big_bmp_map,    "first",          {runs_on, too_large},                                {6, too_large},                      {1, too_large}},
  {"big_jpeg_named_png", big_jpeg_map,   "first",          {runs_on, too_large},                                {6, too_large},                      {1, too_large}},
  {"one_pixel_map",      tiny_map,       "first",          {runs_on, ""},                                       {runs_on, ""},                       {0, ""}},
  {"absurd_numbers",     absurd_numbers, "first",          {runs_on, ""},                                       {runs_on, ""},                       {0, ""}},
  {"overlong_name_line", overlong_name,  cut_name.c_str(), {runs_on, "IMG_Load: "},                             {6, "IMG_Load: "},                   {1, "IMG_Load: "}},
  {"missing_list",       missing_list,   "first",          {1, "can't open track list\n"},                      {3, "can't open track list\n"},      {1, "Unable to load tracks!\n"}},
  {"empty_list",         empty_list,     "first",          {1, "no circuits found !\n"},                        {3, "no circuits found !\n"},        {1, "Unable to load tracks!\n"}},
  {"junk_list",          junk_list,      "first",          {1, "no track of the track list could be loaded\n"}, {6, "unknown track : first\n"},      {1, "Unable to load track first\n"}},
  {"missing_car_sprite", missing_car,    "first",          {runs_on, ""},                                       {runs_on, ""},                       {runs_on, ""}},
  {"missing_font",       missing_font,   "first",          {runs_on, ""},                                       {runs_on, ""},                       {runs_on, ""}},
};
// clang-format on

class BadFiles : public ::testing::TestWithParam<bad_file_case> {
 protected:
  void SetUp() override {
    dir.reset(new fixture_dir(
        {test_support::fixture_track{"simple"}, test_support::fixture_track{"first"}}));
    GetParam().spoil(*dir);
  }
  // The end of one program's run: its status against the expected outcome,
  // its error text, and no sanitizer report.
  void check_end(child_process& p, const outcome& expected, bool running) {
    if (expected.status == runs_on) {
      EXPECT_TRUE(running) << p.out() << p.err();
      p.signal(SIGTERM);
      p.wait_exit(2000);
      p.kill();
    } else {
      EXPECT_EQ(p.wait_exit(10000), expected.status) << p.out() << p.err();
    }
    EXPECT_NE(p.err().find(expected.err), std::string::npos) << p.err();
    EXPECT_EQ(p.err().find("runtime error"), std::string::npos) << p.err();
    EXPECT_EQ(p.err().find("Sanitizer"), std::string::npos) << p.err();
  }
  std::unique_ptr<fixture_dir> dir;
};

void PrintTo(const bad_file_case& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<bad_file_case>& info) {
  return info.param.name;
}

#ifdef BAD_FILES_SERVER
// The server needs UDP port 3600: these run under its lock.
TEST_P(BadFiles, Server) {
  const outcome& expected = GetParam().server;
  child_process p;
  ASSERT_TRUE(p.start(bin + "/server", {bin + "/server", "bad", "1", "1", "private", "nocol"},
                      dir->path()));
  bool running = false;
  if (expected.status == runs_on) running = p.wait_for_output("go\n", 5000) && p.wait_exit(0) < 0;
  check_end(p, expected, running);
}

// With collisions on, the car image is needed for the masks: without it
// the server says so and stops before its first race; a car image that is
// a text file is the same.
TEST(BadCarImage, ServerWithCollisionsStopsBeforeItsFirstRace) {
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "text as car image" : "no car image");
    fixture_dir dir({test_support::fixture_track{"first"}});
    if (text) {
      dir.write_file("sprites/carA.png", "not a picture\n");
    } else {
      std::remove(dir.file("sprites/carA.png").c_str());
    }
    child_process p;
    ASSERT_TRUE(
        p.start(bin + "/server", {bin + "/server", "bad", "1", "1", "private", "col"}, dir.path()));
    EXPECT_EQ(p.wait_exit(10000), 1) << p.err();
    EXPECT_EQ(p.err().rfind("IMG_Load: ", 0), 0u) << p.err();
    EXPECT_EQ(p.out().find("loading track"), std::string::npos) << p.out();
  }
}
#else
TEST_P(BadFiles, Bot) {
  const outcome& expected = GetParam().bot;
  test_support::udp_endpoint server;
  ASSERT_TRUE(server.ok());
  child_process p;
  ASSERT_TRUE(p.start(bin + "/bot", {bin + "/bot", "127.0.0.1", std::to_string(server.port()), "0"},
                      dir->path()));
  uint8_t data[packet_capacity];
  uint16_t from = 0;
  // Waits for one datagram from the bot, or for the bot to end.
  auto next_datagram = [&](int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      const int n = server.receive(data, sizeof data, 50, &from);
      if (n > 0) return n;
      if (p.wait_exit(0) >= 0) return -1;
    }
    return -1;
  };
  bool running = false;
  // A bot that cannot read its catalogue ends before it connects.
  if (next_datagram(3000) > 0) {
    const size_t size = build_track(data, sizeof data, 0, GetParam().track, 100, 1);
    ASSERT_TRUE(server.send_to(from, data, size));
    const int n = next_datagram(2000);
    keys_message k;
    running = n > 0 && parse_keys(data, static_cast<size_t>(n), &k) && p.wait_exit(0) < 0;
  }
  check_end(p, expected, running);
}

TEST_P(BadFiles, Optimizer) {
  const outcome& expected = GetParam().optimizer;
  child_process p;
  ASSERT_TRUE(p.start(bin + "/optimizer", {bin + "/optimizer", GetParam().track}, dir->path()));
  const bool running = expected.status == runs_on && p.wait_exit(700) < 0;
  check_end(p, expected, running);
}
#endif

INSTANTIATE_TEST_SUITE_P(Table, BadFiles, ::testing::ValuesIn(cases), case_name);

}  // namespace
