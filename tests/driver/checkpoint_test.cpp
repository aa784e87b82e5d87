// The checkpoint table and the driver: the independent decision vectors bit
// for bit, the table's contents, and the steering, brake and lookup rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "driver/checkpoint_driver.h"

namespace {

float from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

int list_length(const coord* list) {
  int n = 0;
  while (list[n].x != -1) ++n;
  return n;
}

struct keys {
  int accelerate = -1, brake = -1, left = -1, right = -1;
};

keys decide(driver_state* driver, const char* track, const car& c) {
  keys k;
  bot_ia(driver, track, &c, nullptr, &k.accelerate, &k.brake, &k.left, &k.right);
  return k;
}

car car_at(float x, float y, float angle, float speed) {
  car c{};
  c.x = x;
  c.y = y;
  c.angle = angle;
  c.speed = speed;
  return c;
}

TEST(BotIaVectors, EveryVectorBitForBit) {
  const std::string path = std::string(RALLOX_SOURCE_DIR) + "/tests/bot/fixtures/bot_ia.txt";
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr) << path;
  char text[512];
  int line = 0, count = 0, failed = 0;
  std::ostringstream report;
  while (std::fgets(text, sizeof text, f)) {
    ++line;
    if (text[0] == '#' || text[0] == '\n') continue;
    char name[80];
    int before = 0, a = 0, b = 0, l = 0, r = 0, after = 0;
    unsigned x = 0, y = 0, angle = 0, speed = 0;
    ASSERT_EQ(std::sscanf(text, "%79s %d %x %x %x %x | %d %d %d %d %d", name, &before, &x, &y,
                          &angle, &speed, &a, &b, &l, &r, &after),
              11)
        << "line " << line;
    const int row = find_checkpoint_row(name);
    ASSERT_GT(row, 0) << "line " << line;
    driver_state driver;
    driver.current_track = row;
    driver.next_checkpoint = before;
    const car c = car_at(from_bits(x), from_bits(y), from_bits(angle), from_bits(speed));
    const keys k = decide(&driver, name, c);
    // The same decision from a copy of the row handed to the driver, as the
    // optimizer's workers drive their candidates: nothing read from db.
    coord copy[64];
    const int n = list_length(db[row].list);
    std::memcpy(copy, db[row].list, sizeof(coord) * static_cast<size_t>(n + 1));
    char other_name[] = "not in the table";
    const checkpoint_set own_row{other_name, db[row].tolerance, copy};
    keys own;
    int32_t next = before;
    bot_ia_row(&own_row, &next, &c, &own.accelerate, &own.brake, &own.left, &own.right);
    ++count;
    if (k.accelerate != a || k.brake != b || k.left != l || k.right != r ||
        driver.next_checkpoint != after || driver.current_track != row || own.accelerate != a ||
        own.brake != b || own.left != l || own.right != r || next != after) {
      if (++failed <= 10)
        report << "line " << line << ": got " << k.accelerate << ' ' << k.brake << ' ' << k.left
               << ' ' << k.right << ' ' << driver.next_checkpoint << " for " << text;
    }
  }
  std::fclose(f);
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(failed, 0) << report.str();
}

TEST(CheckpointTable, RowsNamesTolerancesAndCounts) {
  struct row_case {
    const char* name;
    const char* tolerance;
    int checkpoints;
    coord first, last;
  };
  const row_case rows[] = {
      {"bio", "0.59", 10, {890, 683}, {970, 548}},
      {"car", "0.40", 8, {781, 664}, {234, 661}},
      {"city", "0.65", 14, {49, 266}, {45, 414}},
      {"desert", "0.40", 16, {561, 378}, {720, 495}},
      {"first", "0.65", 8, {500, 240}, {115, 339}},
      {"formula", "0.60", 9, {682, 577}, {266, 252}},
      {"hairpins", "0.50", 30, {353, 604}, {549, 665}},
      {"http", "0.58", 21, {635, 88}, {528, 47}},
      {"icy", "0.67", 9, {792, 164}, {329, 202}},
      {"kart", "1.16", 12, {132, 657}, {918, 694}},
      {"loop", "0.61", 16, {412, 720}, {638, 700}},
      {"simple", "0.61", 11, {362, 629}, {962, 541}},
      {"wave", "0.57", 23, {733, 381}, {676, 413}},
  };
  for (int i = 0; i < 13; ++i) {
    SCOPED_TRACE(rows[i].name);
    const checkpoint_set& row = db[i + 1];
    ASSERT_NE(row.name, nullptr);
    EXPECT_STREQ(row.name, rows[i].name);
    EXPECT_EQ(row.tolerance, std::strtof(rows[i].tolerance, nullptr));
    const int n = list_length(row.list);
    EXPECT_EQ(n, rows[i].checkpoints);
    EXPECT_EQ(row.list[0].x, rows[i].first.x);
    EXPECT_EQ(row.list[0].y, rows[i].first.y);
    EXPECT_EQ(row.list[n - 1].x, rows[i].last.x);
    EXPECT_EQ(row.list[n - 1].y, rows[i].last.y);
    EXPECT_EQ(row.list[n].y, -1);
  }
  EXPECT_EQ(db[14].name, nullptr);
  EXPECT_EQ(db[14].tolerance, 0.0f);
  EXPECT_EQ(db[14].list, nullptr);
  // A few interior points, where a transposed pair would hide.
  EXPECT_EQ(db[7].list[17].x, 971);
  EXPECT_EQ(db[7].list[17].y, 271);
  EXPECT_EQ(db[13].list[9].x, 616);
  EXPECT_EQ(db[13].list[9].y, 173);
  EXPECT_EQ(db[8].list[12].x, 344);
  EXPECT_EQ(db[8].list[12].y, 461);
}

TEST(CheckpointTable, SpareRowIsEmptyAndWritable) {
  EXPECT_EQ(db[0].name, dummy);
  EXPECT_EQ(db[0].list, dummy_list);
  EXPECT_EQ(db[0].tolerance, 0.5f);
  EXPECT_EQ(sizeof dummy, 80u);
  for (char ch : dummy) EXPECT_EQ(ch, 0);
  EXPECT_EQ(sizeof dummy_list / sizeof dummy_list[0], 35u);
  for (const coord& p : dummy_list) {
    EXPECT_EQ(p.x, -1);
    EXPECT_EQ(p.y, -1);
  }
}

// Tests that aim at chosen checkpoints write them into the spare row and put
// it back afterwards.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override { std::strcpy(dummy, "test"); }
  void TearDown() override {
    std::memset(dummy, 0, sizeof dummy);
    for (coord& p : dummy_list) p = {-1, -1};
    db[0].tolerance = 0.5f;
  }
  void aim_at(std::initializer_list<coord> points) {
    int i = 0;
    for (const coord& p : points) dummy_list[i++] = p;
    dummy_list[i] = {-1, -1};
  }
  driver_state driver;
};

TEST_F(Driver, StraightAtTheTargetNeedsNoSteering) {
  aim_at({{100, 200}});
  const keys k = decide(&driver, "test", car_at(100, 100, 4.71238898038469f, 2));
  EXPECT_EQ(driver.current_track, 0);
  EXPECT_EQ(k.left, 0);
  EXPECT_EQ(k.right, 0);
  EXPECT_EQ(k.accelerate, 1);
  EXPECT_EQ(k.brake, 0);
}

TEST_F(Driver, TargetOnTheSameRowKeepsHeadingZero) {
  // The target lies at heading pi, but dy == 0 leaves h at 0: e = -1.
  aim_at({{300, 100}, {0, 0}});
  const keys right_side = decide(&driver, "test", car_at(100, 100, 1, 0));
  EXPECT_EQ(right_side.left, 1);
  EXPECT_EQ(right_side.right, 0);
  aim_at({{10, 100}, {0, 0}});
  const keys left_side = decide(&driver, "test", car_at(100, 100, 1, 0));
  EXPECT_EQ(left_side.left, 1);
  EXPECT_EQ(left_side.right, 0);
  // At angle 0 the error is exactly 0: no steering key.
  const keys zero = decide(&driver, "test", car_at(100, 100, 0, 0));
  EXPECT_EQ(zero.left, 0);
  EXPECT_EQ(zero.right, 0);
}

TEST_F(Driver, HeadingErrorWrapsIntoHalfTurn) {
  // Target straight above: h = pi/2. A car at angle 6 is better off turning
  // right (through 2pi) than left.
  aim_at({{100, 0}});
  const keys k = decide(&driver, "test", car_at(100, 100, 6.0f, 0));
  EXPECT_EQ(k.right, 1);
  EXPECT_EQ(k.left, 0);
  // Target below (h = 3pi/2) from angle 0.1: error 4.6 wraps to about -1.7.
  aim_at({{100, 300}});
  const keys k2 = decide(&driver, "test", car_at(100, 100, 0.1f, 0));
  EXPECT_EQ(k2.left, 1);
  EXPECT_EQ(k2.right, 0);
}

TEST_F(Driver, BrakeRuleAgainstTolerance) {
  // Target straight below, h = 3pi/2; the car is off by 0.5 rad.
  aim_at({{100, 500}});
  const float h = 4.71238898038469f;
  struct brake_case {
    float tolerance, speed, error;
    int accelerate, brake;
  };
  const brake_case cases[] = {
      {0.5f, 4, 0.5f, 0, 1},   // sqrt(5) * 0.25 = 0.559 > 0.5
      {0.59f, 4, 0.5f, 1, 0},  // 0.559 < 0.59
      {0.5f, 0, 2.5f, 1, 0},   // standing still: never brakes
      {0.5f, -3, 2.5f, 1, 0},  // reversing: never brakes
      {0.5f, 4, -0.5f, 0, 1},  // the sign of the error does not matter
  };
  for (const brake_case& bc : cases) {
    SCOPED_TRACE(testing::Message() << bc.tolerance << ' ' << bc.speed << ' ' << bc.error);
    db[0].tolerance = bc.tolerance;
    const keys k = decide(&driver, "test", car_at(100, 100, h - bc.error, bc.speed));
    EXPECT_EQ(k.accelerate, bc.accelerate);
    EXPECT_EQ(k.brake, bc.brake);
    EXPECT_NE(k.left, k.right);
  }
}

TEST_F(Driver, ReachedOnlyStrictlyInsideThirtyPixels) {
  aim_at({{100, 130}, {500, 500}});
  decide(&driver, "test", car_at(100, 100, 0, 0));
  EXPECT_EQ(driver.next_checkpoint, 0);  // exactly 30
  decide(&driver, "test", car_at(100, 100.01f, 0, 0));
  EXPECT_EQ(driver.next_checkpoint, 1);  // 29.99
}

TEST_F(Driver, LastCheckpointWrapsToFirst) {
  aim_at({{0, 0}, {100, 100}, {200, 200}});
  driver.current_track = 0;
  driver.next_checkpoint = 2;
  const keys k = decide(&driver, "test", car_at(200, 210, 0, 0));
  EXPECT_EQ(driver.next_checkpoint, 0);
  // The keys still aim at the checkpoint just reached (straight above).
  EXPECT_EQ(k.left, 0);
  EXPECT_EQ(k.right, 1);
}

TEST_F(Driver, LookupKeepsIndexForSameNameAndResetsOnChange) {
  driver_state d;
  const car far = car_at(0, 0, 0, 0);
  decide(&d, "loop", far);
  EXPECT_EQ(d.current_track, 11);
  d.next_checkpoint = 5;
  decide(&d, "loop", far);  // same name: no lookup, index kept
  EXPECT_EQ(d.next_checkpoint, 5);
  decide(&d, "kart", far);
  EXPECT_EQ(d.current_track, 10);
  EXPECT_EQ(d.next_checkpoint, 0);
  d.next_checkpoint = 3;
  decide(&d, "loop", far);
  EXPECT_EQ(d.current_track, 11);
  EXPECT_EQ(d.next_checkpoint, 0);
}

TEST_F(Driver, LastMatchingRowWins) {
  // Row 0 named like row 1: the later row is chosen.
  std::strcpy(dummy, "bio");
  driver_state d;
  d.current_track = 5;
  decide(&d, "bio", car_at(0, 0, 0, 0));
  EXPECT_EQ(d.current_track, 1);

  char duplicate[] = "bio";
  char* saved = db[13].name;
  db[13].name = duplicate;
  d.current_track = 5;
  decide(&d, "bio", car_at(0, 0, 0, 0));
  db[13].name = saved;
  EXPECT_EQ(d.current_track, 13);
}

TEST_F(Driver, NamesCompareExactly) {
  std::memset(dummy, 0, sizeof dummy);
  // An empty name matches only the spare row, which aims at (-1, -1).
  driver_state d;
  d.current_track = 3;
  const keys k = decide(&d, "", car_at(0, 0, 0, 0));
  EXPECT_EQ(d.current_track, 0);
  EXPECT_EQ(d.next_checkpoint, 0);
  EXPECT_EQ(k.accelerate, 1);
  int a = 1, b = 1, l = 1, r = 1;
  const car c = car_at(0, 0, 0, 0);
  EXPECT_FALSE(bot_ia(&d, "Bio", &c, nullptr, &a, &b, &l, &r));
}

TEST_F(Driver, UnknownTrackGivesNoKeysAndIsLookedUpAgain) {
  driver_state d;
  d.current_track = 4;
  d.next_checkpoint = 3;
  int a = 1, b = 1, l = 1, r = 1;
  const car c = car_at(0, 0, 0, 0);
  EXPECT_FALSE(bot_ia(&d, "nowhere", &c, nullptr, &a, &b, &l, &r));
  EXPECT_EQ(a + b + l + r, 0);
  EXPECT_EQ(d.current_track, 0);
  EXPECT_EQ(driver_keys(&d, "nowhere", &c, nullptr), 0);
  // The name then found: its row, from checkpoint 0.
  EXPECT_TRUE(bot_ia(&d, "bio", &c, nullptr, &a, &b, &l, &r));
  EXPECT_EQ(d.current_track, 1);
  EXPECT_EQ(find_checkpoint_row("nowhere"), -1);
}

TEST(DriverName, IsCheckpoint) { EXPECT_STREQ(bot_name(), "Checkpoint"); }

}  // namespace
