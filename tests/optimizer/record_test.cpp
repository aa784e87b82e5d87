// Record rows read back as the optimizer prints them (for the viewer), and
// what the optimizer makes of a row.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "optimizer/optimizer.h"
#include "tests/optimizer/maps.h"

namespace {

using surface_ptr = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

surface_ptr own(SDL_Surface* s) { return surface_ptr(s, SDL_FreeSurface); }

// The row line print_record writes for this row.
std::string printed_row(const char* name, float tolerance, int32_t time,
                        const std::vector<coord>& entries) {
  // open_memstream sets data and size reliably only once the stream is flushed or closed, so both
  // are read after fclose. The buffer is malloc'd and must be freed here, after the string has
  // copied it.
  char* data = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&data, &size);
  std::vector<coord> list = entries;
  // Pads the list to the full capacity of a row with end entries. The row only points at this
  // vector and at row_name, so both have to live until print_record returns.
  list.resize(list_capacity, coord{-1, -1});
  char row_name[80];
  std::snprintf(row_name, sizeof row_name, "%s", name);
  checkpoint_set row{row_name, tolerance, list.data()};
  search_state s;
  s.track_name = name;
  s.row = &row;
  s.best_time = time;
  // The count leaves out the end entry that entries carries: two checkpoints and the end entry
  // give n = 2.
  s.n = static_cast<int32_t>(entries.size()) - 1;
  s.out = stream;
  print_record(&s);
  std::fclose(stream);
  std::string text(data, size);
  std::free(data);
  return text.substr(text.find('\n') + 1);  // after "new record: ..."
}

// Round trip: each case is printed by the search's own print_record and parsed again, so a change
// to the printed format that the parser does not follow fails here.
TEST(RecordRow, ReadsBackWhatTheSearchPrints) {
  struct row_case {
    const char* what;
    const char* name;
    float tolerance;  // a two-decimal value, so that it reads back exactly
    int32_t time;
    std::vector<coord> entries;  // the end entry included
  };
  std::vector<coord> full;
  for (int i = 0; i < max_checkpoints; ++i) full.push_back(coord{i * 30, 1000 - i});
  full.push_back(coord{-1, -1});
  // Only -1,-1 together ends a list, so the entry -1,5 must come back as an ordinary one and that
  // case counts four entries. The smallest int is written as a subtraction because 2147483648 does
  // not fit an int literal.
  const std::vector<row_case> cases = {
      {"a plain row", "loop", 0.61f, 1234, {{412, 720}, {207, 659}, {-1, -1}}},
      {"negative coordinates and tolerance", "kart", -0.25f, 7, {{-3, -60}, {-1, -1}}},
      {"a list cut by an x of -1 keeps every entry",
       "wave",
       0.5f,
       300,
       {{10, 10}, {-1, 5}, {30, 30}, {-1, -1}}},
      {"no checkpoint at all", "empty", 0.5f, 19998, {{-1, -1}}},
      {"a name with blanks, commas and quotes", "my \"best\", track", 1.16f, 5, {{1, 2}, {-1, -1}}},
      {"the most checkpoints a row holds", "full", 0.4f, 4321, full},
      {"coordinates far away", "far", 0.5f, 10, {{-2147483647 - 1, 2147483647}, {-1, -1}}},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = printed_row(c.name, c.tolerance, c.time, c.entries);
    record_row r;
    ASSERT_TRUE(parse_record_row(text.c_str(), &r)) << text;
    EXPECT_EQ(r.time, c.time);
    EXPECT_STREQ(r.name, c.name);
    EXPECT_EQ(r.tolerance, c.tolerance);
    // Fatal on a mismatch, because the next line uses this count to read from r.list.
    ASSERT_EQ(r.entries, static_cast<int32_t>(c.entries.size()));
    EXPECT_EQ(std::vector<coord>(r.list, r.list + r.entries), c.entries);
    const checkpoint_set row = r.row();
    // Compares pointers, not contents: the row refers to the list inside r, so it must not outlive
    // r.
    EXPECT_EQ(row.list, r.list);
    EXPECT_EQ(row.tolerance, c.tolerance);
  }
}

TEST(RecordRow, BlanksAroundAndTextAfterArePasted) {
  record_row r;
  // Spacing differs from the printed form throughout, and text follows the closing brace. The two
  // entries counted below are 792,164 and the end entry.
  ASSERT_TRUE(parse_record_row(
      "  /*  42 */   \"icy\" ,  0.67 , (coord[]){792,164,  -1,-1,}, and then some\n", &r));
  EXPECT_EQ(r.time, 42);
  EXPECT_STREQ(r.name, "icy");
  EXPECT_EQ(r.tolerance, 0.67f);
  EXPECT_EQ(r.entries, 2);
}

TEST(RecordRow, RefusesWhatIsNoRow) {
  std::string too_many = "/* 1 */ \"x\", 0.5, (coord[]){ ";
  // Runs through list_capacity inclusive, so the list is already one entry over the limit before
  // its end entry is added.
  for (int i = 0; i <= list_capacity; ++i) too_many += "1,1, ";
  too_many += "-1,-1, },";
  // The first three are an empty text and other lines of the search's output; the rest are rows
  // that each break one rule.
  const std::vector<std::string> bad = {
      "",
      "new record: 4503!!!",
      "trying with 50 pixel precision...",
      "/* 1 */ \"x\", 0.5, (coord[]){ 1,2, },",                                // no end entry
      "/* 1 */ \"x\", 0.5, (coord[]){ 1,2, -1,-1, ",                           // not closed
      "/* 1 */ \"x\", 0.5, (coord[]){ 1,2, -1, },",                            // half an entry
      "/* 1 */ \"x\", 0.5, (coord[]){ 1,2 -1,-1, },",                          // a comma missing
      "/* 1 */ \"x\", , (coord[]){ -1,-1, },",                                 // no tolerance
      "/* 1 */ x, 0.5, (coord[]){ -1,-1, },",                                  // name not quoted
      "/* */ \"x\", 0.5, (coord[]){ -1,-1, },",                                // no time
      "/* 1 */ \"x\", 0.5, (coord[]){ 2147483648,1, -1,-1, },",                // past 32 bits
      "/* 1 */ \"" + std::string(100, 'n') + "\", 0.5, (coord[]){ -1,-1, },",  // name too long
      too_many,
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    // A fresh record for each text, so nothing parsed from an earlier one can influence the
    // result.
    record_row r;
    EXPECT_FALSE(parse_record_row(text.c_str(), &r));
  }
}

TEST(RecordVerdict, TimeOrFailureAndTheRecordsOwnTime) {
  using m = optimizer_maps::five_lap_strip;
  surface_ptr map = own(optimizer_maps::make_five_lap_strip());
  ASSERT_TRUE(map);
  track t{};
  t.start_x = m::start_x;
  t.start_y = m::start_y;
  t.start_angle = m::start_angle;
  // The expected time comes from driving the car directly, without the checkpoint driver, so it
  // checks the verdict independently.
  const int32_t best =
      optimizer_maps::straight_lap_tick(map.get(), m::start_x, m::start_y, 5, 20001);
  ASSERT_GT(best, 0);
  char name[] = "strip5";
  // A single target at (50, 50), level with the start at (4050, 50), keeps the driver going
  // straight, which is why its time must equal the unsteered one.
  coord straight[] = {{m::patch_x(1), m::start_y}, {-1, -1}};
  const checkpoint_set row{name, 0.5f, straight};
  char expected[100];
  std::snprintf(expected, sizeof expected, "five laps in %d ticks (%.2f s)", best,
                best * tick_seconds);
  EXPECT_EQ(record_verdict(&t, map.get(), &row, best), expected);
  // A recorded time that differs from the run's adds a remark after the same verdict; the equal
  // time above adds none.
  EXPECT_EQ(record_verdict(&t, map.get(), &row, best - 3),
            std::string(expected) + "; the record says " + std::to_string(best - 3));
  // Aimed into the wall above the strip: stalled there.
  coord wall[] = {{m::start_x, 0}, {-1, -1}};
  // The target is on row 0 while the strip begins at row 20, and the first stripe lies left of the
  // start, so no lap is completed. Only the beginning of the verdict is compared.
  const checkpoint_set stuck{name, 0.5f, wall};
  EXPECT_EQ(record_verdict(&t, map.get(), &stuck, 100).rfind("the run fails after 0 laps", 0), 0u);
}

}  // namespace
