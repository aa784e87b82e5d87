// Checkpoint rows from data: the rows file read into the table (its bad
// lines named and the other rows used), rows put in place of the compiled
// ones or after them, a row stored back into the file, and the seeding of
// a row for a track that has none.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/checkpoint_driver.h"
#include "driver/checkpoint_rows.h"
#include "tests/support/memory_stream.h"
#include "tests/support/support.h"

namespace {

class Rows : public ::testing::Test {
 protected:
  void TearDown() override { forget_checkpoint_rows(); }
  std::string rows_file(const std::string& text) {
    dir_.write_file("checkpoints.txt", text);
    return dir_.file("checkpoints.txt");
  }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  test_support::fixture_dir dir_;
};

const char* const first_row =
    "/* 5000 */ \"first\", 0.72, (coord[]){ 500,240, 762,150, 988,418, -1,-1, },";

TEST_F(Rows, FileRowsStandInPlaceOfCompiledOnesAndAfterThem) {
  const coord* compiled_first = db[find_checkpoint_row("first")].list;
  const std::string path =
      rows_file(std::string(first_row) + "\n\n# a comment\n" +
                "/* 900 */ \"oval\", 0.55, (coord[]){ 10,20, 30,40, -1,-1, },\r\n");
  test_support::memory_stream err;
  EXPECT_EQ(load_checkpoint_rows(path.c_str(), err.stream), 2);
  EXPECT_EQ(err.text(), "");
  const int32_t first = find_checkpoint_row("first");
  EXPECT_EQ(first, 5);  // the compiled row's place
  EXPECT_FLOAT_EQ(db[first].tolerance, 0.72f);
  EXPECT_EQ(db[first].list[2].x, 988);
  EXPECT_EQ(db[first].list[3].x, -1);
  const int32_t oval = find_checkpoint_row("oval");
  EXPECT_EQ(oval, compiled_rows);  // after the compiled rows
  EXPECT_EQ(db[oval].list[1].y, 40);
  EXPECT_EQ(db[oval + 1].name, nullptr);
  // The driver steers by the file's row.
  driver_state d;
  car c{};
  c.x = 500;
  c.y = 300;
  int a = 0, b = 0, l = 0, r = 0;
  ASSERT_TRUE(bot_ia(&d, "oval", &c, nullptr, &a, &b, &l, &r));
  EXPECT_EQ(d.current_track, oval);
  forget_checkpoint_rows();
  EXPECT_EQ(db[5].list, compiled_first);
  EXPECT_EQ(find_checkpoint_row("oval"), -1);
}

TEST_F(Rows, BadLinesAreNamedAndTheOtherRowsUsed) {
  struct bad_case {
    const char* line;
    const char* message;
  };
  const bad_case cases[] = {
      {"/* 5000 */ \"bio\", 0.7, (coord[]){ 1,2, 3,",
       "not a checkpoint row as the optimizer prints it; \"bio\" is driven by its compiled row"},
      {"/* 5000 */ \"oval\", 0.7, (coord[]){ 1,2, },",
       "not a checkpoint row as the optimizer prints it; \"oval\" has no row: one is seeded from "
       "its function map when it is raced"},
      {"/* 5000 */ \"car\", 0.7, (coord[]){ -1,-1, },",
       "the list has no checkpoint; \"car\" is driven by its compiled row"},
      {"/* 5000 */ \"city\", nan, (coord[]){ 1,2, -1,-1, },",
       "the tolerance is not a number; \"city\" is driven by its compiled row"},
      {"/* 5000 */ \"\", 0.5, (coord[]){ 1,2, -1,-1, },",
       "the track name is empty; the line is skipped"},
      {"new record: 4000!!!",
       "not a checkpoint row as the optimizer prints it; the line is skipped"},
      {"/* 5000 */ \"first\", 0.7, (coord[]){ 1,2, ",
       "not a checkpoint row as the optimizer prints "
       "it; \"first\" is driven by its row on another line"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string path = rows_file(std::string("\n") + c.line + "\n" + first_row + "\n");
    test_support::memory_stream err;
    EXPECT_EQ(load_checkpoint_rows(path.c_str(), err.stream), 1);
    EXPECT_EQ(err.text(), path + ":2: " + c.message + "\n");
    EXPECT_FLOAT_EQ(db[find_checkpoint_row("first")].tolerance, 0.72f);
    forget_checkpoint_rows();
  }
}

TEST_F(Rows, MissingFileIsNoError) {
  test_support::memory_stream err;
  EXPECT_EQ(load_checkpoint_rows(dir_.file("none.txt").c_str(), err.stream), 0);
  EXPECT_EQ(err.text(), "");
}

TEST_F(Rows, StoredRowReplacesItsTrackAndKeepsTheRest) {
  const std::string path = rows_file(
      "# kept\n"
      "/* 900 */ \"oval\", 0.55, (coord[]){ 10,20, -1,-1, },\n" +
      std::string(first_row) + "\n" + "/* 1 */ \"oval\", broken\n" + "not a row at all\n");
  chmod(path.c_str(), 0640);
  test_support::memory_stream err;
  const coord list[] = {{1, 2}, {3, 4}, {-1, -1}};
  const std::string row = format_record_row(850, "oval", 0.61f, list, 3);
  EXPECT_EQ(row, "/* 850 */ \"oval\", 0.61, (coord[]){ 1,2, 3,4, -1,-1, },");
  ASSERT_TRUE(store_checkpoint_row(path.c_str(), "oval", row, err.stream));
  EXPECT_EQ(read(path), "# kept\n" + row + "\n" + first_row + "\nnot a row at all\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A track without a line is appended; a file that is not there is made.
  ASSERT_TRUE(store_checkpoint_row(path.c_str(), "kart", "/* 7 */ \"kart\"", err.stream));
  EXPECT_EQ(read(path),
            "# kept\n" + row + "\n" + first_row + "\nnot a row at all\n/* 7 */ \"kart\"\n");
  const std::string fresh = dir_.file("fresh.txt");
  ASSERT_TRUE(store_checkpoint_row(fresh.c_str(), "oval", row, err.stream));
  EXPECT_EQ(read(fresh), row + "\n");
  // A folder that cannot be written to: the reason, and the file unchanged.
  EXPECT_FALSE(
      store_checkpoint_row(dir_.file("no/such/folder.txt").c_str(), "oval", row, err.stream));
  EXPECT_NE(err.text().find("cannot write"), std::string::npos);
  // What is stored reads back as the row.
  record_row back;
  ASSERT_TRUE(parse_record_row(row.c_str(), &back));
  EXPECT_FLOAT_EQ(back.tolerance, 0.61f);
  EXPECT_EQ(back.entries, 3);
}

TEST_F(Rows, ChangedFileIsReadAgainAtTheNextRefresh) {
  // A bot that stays from race to race: the row stored between two races
  // stands in the table at the next one, in place of the seeded one.
  const std::string path = rows_file(std::string(first_row) + "\n");
  test_support::memory_stream err;
  EXPECT_EQ(load_checkpoint_rows(path.c_str(), err.stream), 1);
  EXPECT_FALSE(refresh_checkpoint_rows(path.c_str(), err.stream));
  SDL_Surface* strip = test_support::make_drag_strip_map();
  ASSERT_NE(strip, nullptr);
  const int32_t seeded = checkpoint_row_for("strip", strip, err.stream);
  ASSERT_GE(seeded, compiled_rows);
  EXPECT_FALSE(refresh_checkpoint_rows(path.c_str(), err.stream));
  EXPECT_EQ(checkpoint_row_origin(seeded), "seeded");

  const std::string stored = "/* 300 */ \"strip\", 0.60, (coord[]){ 40,50, 90,50, -1,-1, },";
  ASSERT_TRUE(store_checkpoint_row(path.c_str(), "strip", stored, err.stream));
  const std::string before = err.text();
  EXPECT_TRUE(refresh_checkpoint_rows(path.c_str(), err.stream));
  EXPECT_EQ(err.text().substr(before.size()), path + " changed: 2 rows read\n");
  const int32_t row = checkpoint_row_for("strip", strip, err.stream);
  ASSERT_GE(row, 0);
  EXPECT_EQ(checkpoint_row_origin(row), path + ":2");
  EXPECT_EQ(db[row].list[1].x, 90);
  EXPECT_EQ(checkpoint_row_origin(find_checkpoint_row("first")), path + ":1");
  EXPECT_FALSE(refresh_checkpoint_rows(path.c_str(), err.stream));

  // The file gone: the compiled rows again, and a seeded one for the rest.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_TRUE(refresh_checkpoint_rows(path.c_str(), err.stream));
  EXPECT_EQ(checkpoint_row_origin(find_checkpoint_row("first")), "compiled");
  EXPECT_EQ(find_checkpoint_row("strip"), -1);
  EXPECT_FALSE(refresh_checkpoint_rows(path.c_str(), err.stream));
  SDL_FreeSurface(strip);
}

TEST_F(Rows, MissingRowIsSeededFromTheMapOnce) {
  SDL_Surface* strip = test_support::make_drag_strip_map();
  ASSERT_NE(strip, nullptr);
  test_support::memory_stream err;
  const int32_t row = checkpoint_row_for("strip", strip, err.stream);
  ASSERT_GE(row, compiled_rows);
  EXPECT_EQ(err.text(),
            "no checkpoint row for track strip: 31 checkpoints seeded from its function map\n");
  EXPECT_FLOAT_EQ(db[row].tolerance, seeded_tolerance);
  int n = 0;
  while (db[row].list[n].x != -1) ++n;
  EXPECT_EQ(n, 31);
  // Found, not seeded again.
  EXPECT_EQ(checkpoint_row_for("strip", strip, err.stream), row);
  EXPECT_EQ(checkpoint_row_for("first", strip, err.stream), 5);
  const std::string said = err.text();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  // Nothing to seed from: no row.
  SDL_Surface* blank = test_support::make_surface(200, 100);
  EXPECT_EQ(checkpoint_row_for("blank", blank, err.stream), -1);
  EXPECT_EQ(checkpoint_row_for("blank", nullptr, err.stream), -1);
  SDL_FreeSurface(blank);
  SDL_FreeSurface(strip);
}

}  // namespace
