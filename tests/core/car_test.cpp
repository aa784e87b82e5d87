// Golden cases of the car step: exact float bits of single steps, the sector
// and lap rules, the speed limits, a long pinned drive over a varied map, and
// the start heading conversion.
#include "core/car.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "core/sdl.h"
#include "tests/core/car_fields.h"

namespace {

using map_ptr = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

map_ptr make_uniform(int w, int h, int r, int g, int b) {
  return map_ptr(uniform_map(w, h, r, g, b), &SDL_FreeSurface);
}

// One step from a given position, heading and speed. The car is otherwise
// fresh (30 x 30, sector 0, colour 7); the step must leave w, h, colour and
// the lap fields alone on a red-0 map.
struct step_case {
  const char* name;
  int map_w, map_h;
  int r, g, b;
  int keys;
  uint32_t before[6];  // x y old_x old_y angle speed, as float bits
  uint32_t after[6];
  int blocked, braking, reversing, stopped;
};

// Comments give the six floats in decimal, before -> after.
// clang-format off
const step_case step_cases[] = {
    // 100.5 100.25 100.5 100.25 1 0 -> 100.5 100.25 100.5 100.25 1 0
    {"at rest, no keys", 200, 200, 0, 255, 255, 0,
     {0x42c90000, 0x42c88000, 0x42c90000, 0x42c88000, 0x3f800000, 0x00000000},
     {0x42c90000, 0x42c88000, 0x42c90000, 0x42c88000, 0x3f800000, 0x00000000},
     0, 0, 0, 1},
    // 100 100 100 100 0 0 -> 99.9801025 100 100 100 0 0.0198999997
    {"accelerate from rest, heading 0", 200, 200, 0, 255, 255, KEY_ACCEL,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x00000000},
     {0x42c7f5d0, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3ca30553},
     0, 0, 0, 1},
    // 100 100 100 100 1 0 -> 99.9892502 99.9832535 100 100 1 0.0198999997
    {"accelerate from rest, heading 1", 200, 200, 0, 255, 255, KEY_ACCEL,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3f800000, 0x00000000},
     {0x42c7fa7f, 0x42c7f76d, 0x42c80000, 0x42c80000, 0x3f800000, 0x3ca30553},
     0, 0, 0, 1},
    // 100 100 100 100 0 0 -> 99.9900513 100 100 100 0 0.00994999986
    {"accelerate and brake together", 200, 200, 0, 255, 255, KEY_ACCEL|KEY_BRAKE,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x00000000},
     {0x42c7fae8, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3c230553},
     0, 0, 0, 1},
    // 100 100 100 100 1 0 -> 100 100 100 100 0.99000001 0
    {"left at speed 0, blue 0", 200, 200, 0, 255, 0, KEY_LEFT,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3f800000, 0x00000000},
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3f7d70a4, 0x00000000},
     0, 0, 0, 1},
    // 100 100 100 100 1 -1 -> 100.529198 100.842598 100 100 1.00999999 -0.995000005
    {"left at speed -1, blue 0", 200, 200, 0, 255, 0, KEY_LEFT,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3f800000, 0xbf800000},
     {0x42c90ef3, 0x42c9af69, 0x42c80000, 0x42c80000, 0x3f8147ae, 0xbf7eb852},
     0, 0, 1, 0},
    // 100 100 100 100 1 1 -> 99.4624023 99.162735 100 100 1 0.995000005
    {"left on blue 255", 200, 200, 0, 255, 255, KEY_LEFT,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3f800000, 0x3f800000},
     {0x42c6ecc0, 0x42c65352, 0x42c80000, 0x42c80000, 0x3f800000, 0x3f7eb852},
     0, 0, 0, 0},
    // 100 100 100 100 1 0 -> 100 100 100 100 0.995019615 0
    {"left on blue 128", 200, 200, 0, 255, 128, KEY_LEFT,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3f800000, 0x00000000},
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3f7eb99b, 0x00000000},
     0, 0, 0, 1},
    // 100 100 100 100 1 0 -> 100 100 100 100 1.00999999 0
    {"right at speed 0, blue 0", 200, 200, 0, 255, 0, KEY_RIGHT,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3f800000, 0x00000000},
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3f8147ae, 0x00000000},
     0, 0, 0, 1},
    // 100 100 100 100 1 -1 -> 100.545944 100.831848 100 100 0.99000001 -0.995000005
    {"right at speed -1, blue 0", 200, 200, 0, 255, 0, KEY_RIGHT,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3f800000, 0xbf800000},
     {0x42c91786, 0x42c9a9e8, 0x42c80000, 0x42c80000, 0x3f7d70a4, 0xbf7eb852},
     0, 0, 1, 0},
    // 100 100 100 100 0.115245111 0 -> 100 100 100 100 0.115245111 0
    {"left then right, blue 1", 200, 200, 0, 255, 1, KEY_LEFT|KEY_RIGHT,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3dec05a1, 0x00000000},
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3dec05a1, 0x00000000},
     0, 0, 0, 1},
    // 100 100 100 100 0.00499999989 0 -> 100 100 100 100 6.27818537 0
    {"0.005 left wraps up by 2pi", 200, 200, 0, 255, 0, KEY_LEFT,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3ba3d70a, 0x00000000},
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x40c8e6e5, 0x00000000},
     0, 0, 0, 1},
    // 100 100 100 100 6.28318548 0 -> 100 100 100 100 1.74845553e-07 0
    {"float 2pi wraps down", 200, 200, 0, 255, 255, 0,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x40c90fdb, 0x00000000},
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x343bbd2e, 0x00000000},
     0, 0, 0, 1},
    // 100 100 100 100 6.28000021 0 -> 100 100 100 100 0.00681513129 0
    {"6.28 right wraps down", 200, 200, 0, 255, 0, KEY_RIGHT,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x40c8f5c3, 0x00000000},
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x3bdf5177, 0x00000000},
     0, 0, 0, 1},
    // 100 100 90 95 0 1 -> 89.258728 95 90 95 0 0.741275012
    {"wall: back to old position", 200, 200, 0, 0, 255, 0,
     {0x42c80000, 0x42c80000, 0x42b40000, 0x42be0000, 0x00000000, 0x3f800000},
     {0x42b28478, 0x42be0000, 0x42b40000, 0x42be0000, 0x00000000, 0x3f3dc433},
     1, 0, 0, 0},
    // 100 100 100 100 0 0 -> 99.9851761 100 100 100 0 0.0148254996
    {"wall on the first step", 200, 200, 0, 0, 255, KEY_ACCEL,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x00000000},
     {0x42c7f869, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3c72e6a7},
     1, 0, 0, 1},
    // 100 100 100 100 0 1 -> 99.1313629 100 100 100 0 0.868634999
    {"grip 128", 200, 200, 0, 128, 255, 0,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3f800000},
     {0x42c64342, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3f5e5edd},
     0, 0, 0, 0},
    // 16 50 16 50 0 1.00502515 -> 15 50 16 50 0 1
    {"left edge, ends on 15", 200, 100, 0, 255, 255, 0,
     {0x41800000, 0x42480000, 0x41800000, 0x42480000, 0x00000000, 0x3f80a4aa},
     {0x41700000, 0x42480000, 0x41800000, 0x42480000, 0x00000000, 0x3f800000},
     0, 0, 0, 0},
    // 16 50 16 50 0 1.01507533 -> 16 50 16 50 0 0
    {"left edge, ends past", 200, 100, 0, 255, 255, 0,
     {0x41800000, 0x42480000, 0x41800000, 0x42480000, 0x00000000, 0x3f81edfd},
     {0x41800000, 0x42480000, 0x41800000, 0x42480000, 0x00000000, 0x00000000},
     1, 0, 0, 1},
    // 184 50 184 50 3.14159274 1.00502515 -> 185 50 184 50 3.14159274 1
    {"right edge, ends on w - 15", 200, 100, 0, 255, 255, 0,
     {0x43380000, 0x42480000, 0x43380000, 0x42480000, 0x40490fdb, 0x3f80a4aa},
     {0x43390000, 0x42480000, 0x43380000, 0x42480000, 0x40490fdb, 0x3f800000},
     0, 0, 0, 0},
    // 184 50 184 50 3.14159274 1.01507533 -> 184 50 184 50 3.14159274 0
    {"right edge, ends past", 200, 100, 0, 255, 255, 0,
     {0x43380000, 0x42480000, 0x43380000, 0x42480000, 0x40490fdb, 0x3f81edfd},
     {0x43380000, 0x42480000, 0x43380000, 0x42480000, 0x40490fdb, 0x00000000},
     1, 0, 0, 1},
    // 100 16 100 16 1.57079637 1.00502515 -> 100 15 100 16 1.57079637 1
    {"top edge, ends on 15", 200, 100, 0, 255, 255, 0,
     {0x42c80000, 0x41800000, 0x42c80000, 0x41800000, 0x3fc90fdb, 0x3f80a4aa},
     {0x42c80000, 0x41700000, 0x42c80000, 0x41800000, 0x3fc90fdb, 0x3f800000},
     0, 0, 0, 0},
    // 100 16 100 16 1.57079637 1.01507533 -> 100 16 100 16 1.57079637 0
    {"top edge, ends past", 200, 100, 0, 255, 255, 0,
     {0x42c80000, 0x41800000, 0x42c80000, 0x41800000, 0x3fc90fdb, 0x3f81edfd},
     {0x42c80000, 0x41800000, 0x42c80000, 0x41800000, 0x3fc90fdb, 0x00000000},
     1, 0, 0, 1},
    // 100 84 100 84 4.71238899 1.00502515 -> 100 85 100 84 4.71238899 1
    {"bottom edge, ends on h - 15", 200, 100, 0, 255, 255, 0,
     {0x42c80000, 0x42a80000, 0x42c80000, 0x42a80000, 0x4096cbe4, 0x3f80a4aa},
     {0x42c80000, 0x42aa0000, 0x42c80000, 0x42a80000, 0x4096cbe4, 0x3f800000},
     0, 0, 0, 0},
    // 100 84 100 84 4.71238899 1.01507533 -> 100 84 100 84 4.71238899 0
    {"bottom edge, ends past", 200, 100, 0, 255, 255, 0,
     {0x42c80000, 0x42a80000, 0x42c80000, 0x42a80000, 0x4096cbe4, 0x3f81edfd},
     {0x42c80000, 0x42a80000, 0x42c80000, 0x42a80000, 0x4096cbe4, 0x00000000},
     1, 0, 0, 1},
    // 100 100 100 100 0 0.5 -> 99.5124512 100 100 100 0 0.48755002
    {"brake at 0.5", 200, 200, 0, 255, 255, KEY_BRAKE,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3f000000},
     {0x42c70660, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3ef9a028},
     0, 1, 0, 0},
    // 100 100 100 100 0 0.0500000007 -> 99.9601974 100 100 100 0 0.0397999994
    {"brake at 0.05", 200, 200, 0, 255, 255, KEY_BRAKE,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3d4ccccd},
     {0x42c7eb9f, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3d230553},
     0, 0, 0, 1},
    // 100 100 100 100 0 -0.200000003 -> 100.198997 100 100 100 0 -0.199000001
    {"coasting at -0.2", 200, 200, 0, 255, 255, 0,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0xbe4ccccd},
     {0x42c865e3, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0xbe4bc6a8},
     0, 0, 1, 0},
    // 100 100 100 100 0 0.100502513 -> 99.9000015 100 100 100 0 0.100000001
    {"ends on float 0.1", 200, 200, 0, 255, 255, 0,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3dcdd443},
     {0x42c7cccd, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3dcccccd},
     0, 0, 0, 0},
    // 100 100 100 100 0 0.100502506 -> 99.9000015 100 100 100 0 0.099999994
    {"ends just below float 0.1", 200, 200, 0, 255, 255, 0,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3dcdd442},
     {0x42c7cccd, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3dcccccc},
     0, 0, 0, 1},
    // 100 100 100 100 0 -0.100502513 -> 100.099998 100 100 100 0 -0.100000001
    {"ends on float -0.1", 200, 200, 0, 255, 255, 0,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0xbdcdd443},
     {0x42c83333, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0xbdcccccd},
     0, 0, 1, 0},
    // 100 100 100 100 0 0.110502511 -> 99.9000015 100 100 100 0 0.100000001
    {"brake, ends on float 0.1", 200, 200, 0, 255, 255, KEY_BRAKE,
     {0x42c80000, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3de24f24},
     {0x42c7cccd, 0x42c80000, 0x42c80000, 0x42c80000, 0x00000000, 0x3dcccccd},
     0, 1, 0, 0},
};
// clang-format on

TEST(MoveCarGolden, SingleSteps) {
  for (const step_case& t : step_cases) {
    SCOPED_TRACE(t.name);
    map_ptr fun = make_uniform(t.map_w, t.map_h, t.r, t.g, t.b);
    car c = resting_car(0, 0, 0);
    float* f = &c.x;  // the six floats lead the record
    for (int i = 0; i < 6; ++i) f[i] = bits_float(t.before[i]);
    c.color = 7;
    c.blocked = 1;  // the step resets it first
    c.braking = c.reversing = c.stopped = 1;
    move_car(&c, t.keys, fun.get());
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(float_bits(f[i]), t.after[i])
          << car_field_names[i] << " = " << f[i] << ", want " << bits_float(t.after[i]);
    }
    EXPECT_EQ(c.blocked, t.blocked);
    EXPECT_EQ(c.braking, t.braking);
    EXPECT_EQ(c.reversing, t.reversing);
    EXPECT_EQ(c.stopped, t.stopped);
    EXPECT_EQ(c.w, 30);
    EXPECT_EQ(c.h, 30);
    EXPECT_EQ(c.color, 7);
    EXPECT_EQ(c.sector, 0);
    EXPECT_EQ(c.laps, 0);
    EXPECT_EQ(c.lap_state, 0);
  }
}

// The sector and lap rules, one step each on a standing car (green 255, so
// only the red of the map matters).
struct sector_case {
  int sector, lap_state, laps;
  int red;
  int want_sector, want_lap_state, want_laps;
};

// clang-format off
const sector_case sector_cases[] = {
    // next sector in order
    {0, 0, 0, 8, 1, 0, 0},
    {0, 0, 0, 15, 1, 0, 0},  // red 8 to 15 is sector 1
    {30, 0, 2, 248, 31, 0, 2},
    {6, 2, 0, 56, 7, 2, 0},   // other flags stay
    {6, 3, 0, 56, 7, 4, 0},   // back in sequence after a skip
    {6, 1, 0, 56, 7, 1, 0},
    // skipping ahead: flagged, no progress
    {5, 0, 0, 56, 5, 3, 0},
    {5, 4, 0, 255, 5, 3, 0},
    {1, 0, 0, 24, 1, 3, 0},
    // sector 0 sees a far sector (backwards over the line): nothing
    {0, 0, 0, 248, 0, 0, 0},
    {0, 0, 0, 16, 0, 0, 0},
    {0, 2, 0, 255, 0, 2, 0},
    // lap completed from sector 31 on any red of sector 0
    {31, 0, 4, 0, 0, 1, 5},
    {31, 3, 4, 3, 0, 1, 5},
    {31, 0, 0, 7, 0, 1, 1},
    // back on the line with red 1 to 7 before the lap is done: progress lost
    {12, 0, 3, 5, 0, 2, 3},
    {1, 0, 3, 1, 0, 2, 3},
    {30, 4, 3, 7, 0, 2, 3},
    // red 0 inside a lap: nothing
    {12, 0, 3, 0, 12, 0, 3},
    {30, 3, 3, 0, 30, 3, 3},
    // same or earlier sector: nothing
    {12, 0, 0, 96, 12, 0, 0},
    {12, 0, 0, 88, 12, 0, 0},
    {31, 0, 0, 248, 31, 0, 0},
    {31, 0, 0, 80, 31, 0, 0},
    {0, 0, 0, 3, 0, 0, 0},
};
// clang-format on

TEST(MoveCarGolden, SectorRules) {
  for (const sector_case& t : sector_cases) {
    SCOPED_TRACE(testing::Message()
                 << "sector " << t.sector << " lap_state " << t.lap_state << " red " << t.red);
    map_ptr fun = make_uniform(200, 200, t.red, 255, 255);
    car c = resting_car(100, 100, 0);
    c.sector = t.sector;
    c.lap_state = t.lap_state;
    c.laps = t.laps;
    move_car(&c, 0, fun.get());
    EXPECT_EQ(c.sector, t.want_sector);
    EXPECT_EQ(c.lap_state, t.want_lap_state);
    EXPECT_EQ(c.laps, t.want_laps);
  }
}

TEST(MoveCarGolden, FullLapInOrderThenTheLine) {
  car c = resting_car(100, 100, 0);
  for (int s = 1; s <= 31; ++s) {
    map_ptr fun = make_uniform(200, 200, s * 8 + (s % 8), 255, 255);
    move_car(&c, 0, fun.get());
    ASSERT_EQ(c.sector, s);
    ASSERT_EQ(c.lap_state, 0);
  }
  map_ptr line = make_uniform(200, 200, 3, 255, 255);
  move_car(&c, 0, line.get());
  EXPECT_EQ(c.sector, 0);
  EXPECT_EQ(c.laps, 1);
  EXPECT_EQ(c.lap_state, 1);
}

// Holding a pedal on full grip, with the wheel turned so that the car
// circles inside the map, the speed settles at 0.02 * 0.995 / 0.005 = 3.98
// forward and 1.99 backward.
TEST(MoveCarGolden, SpeedLimits) {
  map_ptr fun = make_uniform(2000, 2000, 0, 255, 0);
  car forward = resting_car(1000, 1000, 0);
  car backward = resting_car(1000, 1000, 0);
  for (int i = 0; i < 4000; ++i) {
    move_car(&forward, KEY_ACCEL | KEY_LEFT, fun.get());
    move_car(&backward, KEY_BRAKE | KEY_RIGHT, fun.get());
    ASSERT_EQ(forward.blocked, 0) << "step " << i;
    ASSERT_EQ(backward.blocked, 0) << "step " << i;
  }
  EXPECT_NEAR(forward.speed, 3.98, 1e-4);
  EXPECT_NEAR(backward.speed, -1.99, 1e-4);
  EXPECT_EQ(backward.reversing, 1);
}

// A position whose truncation is off the map reads as black (a wall in
// sector 0) and never reaches the pixels; a small negative position still
// truncates onto column or row 0.
TEST(MoveCarGolden, OffMapPositionReadsAsBlack) {
  map_ptr fun = make_uniform(200, 100, 8, 255, 255);  // sector 1 everywhere
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct where {
    float x, y;
    bool on_map;
    // clang-format off
  } places[] = {
      {-0.5f, 50, true}, {199.9f, 50, true}, {50, -0.9f, true}, {50, 99.99f, true},
      {-1, 50, false},   {200, 50, false},   {50, -1, false},   {50, 100, false},
      {-3e9f, 50, false}, {50, 3e9f, false}, {inf, 50, false},  {50, -inf, false},
      {nan, 50, false},   {50, nan, false},
  };
  // clang-format on
  for (const where& p : places) {
    SCOPED_TRACE(testing::Message() << "(" << p.x << ", " << p.y << ")");
    car c = resting_car(p.x, p.y, 0);
    c.old_x = 100;  // a wall puts the car back here
    c.old_y = 50;
    c.speed = 0.5f;
    move_car(&c, KEY_ACCEL, fun.get());
    if (p.on_map) {
      EXPECT_EQ(c.sector, 1);
      EXPECT_EQ(float_bits(c.old_x), float_bits(p.x));
      EXPECT_EQ(float_bits(c.old_y), float_bits(p.y));
    } else {
      EXPECT_EQ(c.sector, 0);
      EXPECT_EQ(c.blocked, 1);
      EXPECT_EQ(c.old_x, 100.0f);
      EXPECT_EQ(c.old_y, 50.0f);
      // back at the old position, slowed by the wall's grip, then moved
      float speed = static_cast<float>(0.5f + 0.02);
      speed = static_cast<float>(speed - (255.0 * speed) / 1000.0);
      speed = static_cast<float>(speed * 0.995);
      EXPECT_EQ(float_bits(c.speed), float_bits(speed));
      EXPECT_EQ(float_bits(c.x), float_bits(static_cast<float>(100.0 - speed)));
      EXPECT_EQ(c.y, 50.0f);
    }
  }
}

// The pinned drive: a ring track with walls, grip and steering gradients,
// stray paint (a start-zone red mid-lap, a patch three sectors ahead) and
// the map's top edge inside the ring, driven 20000 steps by a simple
// follower with random pushes and reversing after every knock. Its keys
// depend only on the car, so the whole run is fixed; the hash of every
// field after every step is pinned, and so is the final state. A change of
// any result bit of the step shows here.
constexpr int ring_w = 640, ring_h = 480, ring_cx = 320, ring_cy = 225;

// Sector of a direction from the ring's centre: the "diamond angle", which
// rises with the true angle but needs only integers.
int ring_sector(int dx, int dy) {
  const int a = dx < 0 ? -dx : dx, b = dy < 0 ? -dy : dy, sum = a + b;
  if (sum == 0) return 0;
  int quarter, part;
  if (dx >= 0 && dy >= 0)
    quarter = 0, part = b;
  else if (dx < 0 && dy >= 0)
    quarter = 1, part = a;
  else if (dx < 0)
    quarter = 2, part = b;
  else
    quarter = 3, part = a;
  const int eighth = (8 * part) / sum;
  return quarter * 8 + (eighth < 7 ? eighth : 7);
}

bool in_box(int dx, int dy, int cx, int cy, int half_w, int half_h) {
  return std::abs(dx - cx) <= half_w && std::abs(dy - cy) <= half_h;
}

map_ptr make_ring_map() {
  map_ptr fun(rgb_map(ring_w, ring_h), &SDL_FreeSurface);
  for (int y = 0; y < ring_h; ++y) {
    for (int x = 0; x < ring_w; ++x) {
      const int dx = x - ring_cx, dy = y - ring_cy, d2 = dx * dx + dy * dy;
      int r = ring_sector(dx, dy) * 8 + (x * 7 + y * 3) % 8;
      if (in_box(dx, dy, -60, 152, 10, 10)) r = 5;
      if (in_box(dx, dy, 106, 106, 12, 12)) r = 56;
      int g;
      if (d2 < 80 * 80 || d2 > 220 * 220) {
        g = 0;
      } else if (in_box(dx, dy, 0, -110, 6, 6) || in_box(dx, dy, -190, 0, 5, 8) ||
                 in_box(dx, dy, 100, 130, 6, 6)) {
        g = 0;
      } else if (dy < -120) {
        g = 255;
      } else {
        g = 235 + (x * 20) / 639;
      }
      const int b = dx > 60 && dy > -50 && dy < 0 ? 120 : (y * 60) / 479;
      putpixel(fun.get(), x, y, SDL_MapRGB(fun->format, r, g, b));
    }
  }
  return fun;
}

uint32_t xorshift32(uint32_t* state) {
  uint32_t v = *state;
  v ^= v << 13;
  v ^= v >> 17;
  v ^= v << 5;
  *state = v;
  return v;
}

void hash_car(const car& c, uint64_t* h) {
  uint32_t bits[16];
  car_to_bits(c, bits);
  for (uint32_t u : bits) {
    for (int shift = 0; shift < 32; shift += 8) {
      *h ^= (u >> shift) & 0xFF;
      *h *= 0x100000001b3ull;
    }
  }
}

TEST(MoveCarGolden, PinnedDriveOverAVariedMap) {
  map_ptr fun = make_ring_map();
  car c = resting_car(470, 250, static_cast<float>(4.71238898));
  c.color = 5;
  uint32_t seed = 2;
  uint64_t hash = 0xcbf29ce484222325ull;
  int back = 0, back_key = KEY_BRAKE, noise = 0, noise_keys = 0;
  int walls = 0, edges = 0, reversing = 0, braking = 0, previous_state = 0;
  int lap_states[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 20000; ++i) {
    const uint32_t r = xorshift32(&seed);
    if (c.blocked && back == 0) {
      back = 25 + static_cast<int>(r % 20);
      back_key = c.speed >= 0 ? KEY_BRAKE : KEY_ACCEL;
    }
    if (noise == 0 && (r >> 8) % 100 < 3) {
      noise = 10 + static_cast<int>((r >> 16) % 30);
      noise_keys = static_cast<int>((r >> 20) & 15);
    }
    int keys = 0;
    if (back) {
      --back;
      keys = back_key | static_cast<int>((r >> 24) & 3);
    } else if (noise) {
      --noise;
      keys = noise_keys;
    } else {
      // steer along the ring, pulled toward radius 150
      const double dx = c.x - ring_cx, dy = c.y - ring_cy;
      const double radius = std::sqrt(dx * dx + dy * dy);
      const double pull = 0.02 * (150 - radius);
      const double tx = -dy / radius + pull * dx / radius;
      const double ty = dx / radius + pull * dy / radius;
      const double hx = -std::cos(c.angle), hy = -std::sin(c.angle);
      const double cross = hx * ty - hy * tx;
      if (cross > 0.05)
        keys |= KEY_RIGHT;
      else if (cross < -0.05)
        keys |= KEY_LEFT;
      if (c.speed < 1.1)
        keys |= KEY_ACCEL;
      else if (c.speed > 1.5)
        keys |= KEY_BRAKE;
    }
    move_car(&c, keys, fun.get());
    hash_car(c, &hash);
    if (c.blocked) ++(c.speed == 0 ? edges : walls);
    reversing += c.reversing;
    braking += c.braking;
    if (c.lap_state != previous_state && c.lap_state >= 1 && c.lap_state <= 4)
      ++lap_states[c.lap_state];
    previous_state = c.lap_state;
  }

  // The drive does reach what it is meant to cover.
  EXPECT_GT(walls, 100);
  EXPECT_GT(edges, 0);
  EXPECT_GT(reversing, 100);
  EXPECT_GT(braking, 100);
  EXPECT_GT(c.laps, 1);
  for (int state = 1; state <= 4; ++state) EXPECT_GT(lap_states[state], 0) << "lap_state " << state;

  const uint32_t final_state[16] = {
      0x43809d9c, 0x428db2e5, 0x437fe26d, 0x428e849c, 0x40362ad4, 0x3fb43194, 30, 30,
      0,          4,          2,          0,          5,          0,          0,  0};
  uint32_t got[16];
  car_to_bits(c, got);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], final_state[i]) << car_field_names[i];
  EXPECT_EQ(hash, 0x05a878beef43f653ull);
}

// The step reads the map through the map's own pixel format: on any depth
// and component order it must act on the colour SDL_GetRGB reports for the
// pixel (8-bit components as they stand, fewer bits widened, palette
// entries looked up).
TEST(MoveCarGolden, EveryMapFormatReadsLikeSdlGetRgb) {
  struct format {
    const char* name;
    int depth;
    Uint32 rmask, gmask, bmask, amask;
    // clang-format off
  } formats[] = {
      {"32-bit RGB", 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0},
      {"32-bit ABGR", 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
      {"32-bit RGBA", 32, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
      {"24-bit BGR", 24, 0x000000FF, 0x0000FF00, 0x00FF0000, 0},
      {"24-bit RGB", 24, 0x00FF0000, 0x0000FF00, 0x000000FF, 0},
      {"16-bit 565", 16, 0xF800, 0x07E0, 0x001F, 0},
      {"15-bit 555", 15, 0x7C00, 0x03E0, 0x001F, 0},
      {"8-bit palette", 8, 0, 0, 0, 0},
  };
  // clang-format on
  const int colours[][3] = {
      {8, 255, 0}, {93, 200, 17}, {255, 255, 255}, {7, 0, 128}, {130, 254, 1}};
  for (const format& f : formats) {
    for (const auto& colour : colours) {
      SCOPED_TRACE(testing::Message()
                   << f.name << " colour " << colour[0] << "," << colour[1] << "," << colour[2]);
      map_ptr fun(SDL_CreateRGBSurface(SDL_SWSURFACE, 200, 200, f.depth, f.rmask, f.gmask, f.bmask,
                                       f.amask),
                  &SDL_FreeSurface);
      ASSERT_NE(fun, nullptr);
      if (f.depth == 8) {
        SDL_Color palette[256];
        for (int i = 0; i < 256; ++i) {
          palette[i].r = static_cast<Uint8>(255 - i);
          palette[i].g = static_cast<Uint8>(i * 7);
          palette[i].b = static_cast<Uint8>(i * 3);
          palette[i].unused = 0;
        }
        palette[77].r = static_cast<Uint8>(colour[0]);
        palette[77].g = static_cast<Uint8>(colour[1]);
        palette[77].b = static_cast<Uint8>(colour[2]);
        SDL_SetColors(fun.get(), palette, 0, 256);
        SDL_FillRect(fun.get(), nullptr, 77);
      } else {
        SDL_FillRect(fun.get(), nullptr, SDL_MapRGB(fun->format, colour[0], colour[1], colour[2]));
      }
      Uint8 r, g, b;
      SDL_GetRGB(getpixel(fun.get(), 100, 100), fun->format, &r, &g, &b);
      map_ptr reference = make_uniform(200, 200, r, g, b);

      car on_format = resting_car(100.5f, 100.5f, 1.0f);
      on_format.speed = 1.5f;
      on_format.sector = 11;
      on_format.old_x = 90;
      car on_reference = on_format;
      for (int keys : {KEY_ACCEL | KEY_LEFT, KEY_BRAKE | KEY_RIGHT, KEY_LEFT | 0}) {
        move_car(&on_format, keys, fun.get());
        move_car(&on_reference, keys, reference.get());
      }
      uint32_t got[16], want[16];
      car_to_bits(on_format, got);
      car_to_bits(on_reference, want);
      for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], want[i]) << car_field_names[i];
    }
  }
}

TEST(StartAngle, DegreesToCarAngle) {
  const struct {
    int32_t degrees;
    uint32_t bits;
    // clang-format off
  } cases[] = {
      {0, 0x00000000},   {1, 0x3c8efa35},    {45, 0x3f490fdb},    {90, 0x3fc90fdb},
      {180, 0x40490fdb}, {270, 0x4096cbe4},  {360, 0x40c90fdb},   {-90, 0xbfc90fdb},
      {-1, 0xbc8efa35},  {720, 0x41490fdb},  {3600, 0x427b53d1},  {-3600, 0xc27b53d1},
      // far outside any real heading, where extended precision would round
      // differently from doubles
      {602268683, 0x4b2064d4}, {-1367586143, 0xcbb61ae8},
  };
  // clang-format on
  for (const auto& t : cases) {
    EXPECT_EQ(float_bits(start_angle_radians(t.degrees)), t.bits) << t.degrees << " degrees";
  }
}

}  // namespace
