// Start-up in memory: finding the track and the row, and seeding a list
// from the sectors of a function map.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "optimizer/optimizer.h"
#include "tests/optimizer/maps.h"
#include "tests/support/support.h"

namespace {

using surface_ptr = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

// The deleter travels with the pointer, so a map is freed at the end of its scope even when an
// ASSERT leaves the test early.
surface_ptr own(SDL_Surface* s) { return surface_ptr(s, SDL_FreeSurface); }

// Sector k (1..31) gets two full-grip grid pixels, (10k, 10) and
// (10k + 5, 20), with a red anywhere in 8k..8k+7: mean (10k + 2, 15).
// Around them lie pixels that must not count: off the grid, green 254,
// and the start zone (red 0..7).
surface_ptr sector_map(int missing_sector = 0) {
  surface_ptr map = own(optimizer_maps::make_uniform_map(320, 40, 0, 0, 0));
  for (int k = 1; k <= 31; ++k) {
    // k % 8 varies the low three bits while red / 8 stays k: sector 1 gets 9, sector 8 gets 64 and
    // sector 31 gets 248 + 7 = 255, the most a byte holds.
    const uint8_t red = static_cast<uint8_t>(8 * k + k % 8);
    if (k != missing_sector) {
      test_support::fill_rect(map.get(), 10 * k, 10, 1, 1, red, 255, 0);
      // Blue is 77 here and 0 above, so a result that depended on blue would show. The x mean is
      // (10k + 10k + 5) / 2 = 10k + 2 in integers.
      test_support::fill_rect(map.get(), 10 * k + 5, 20, 1, 1, red, 255, 77);
    }
    // Both decoys are drawn for the missing sector too, so its absence from the list shows that
    // they do not make a checkpoint by themselves.
    test_support::fill_rect(map.get(), 10 * k + 2, 12, 2, 3, red, 255, 0);  // off the grid
    test_support::fill_rect(map.get(), 10 * k, 30, 1, 1, red, 254, 0);      // grip 254
  }
  test_support::fill_rect(map.get(), 0, 0, 5, 40, 7, 255, 0);  // start zone
  return map;
}

std::vector<coord> seed(SDL_Surface* map, int32_t capacity, int32_t* written) {
  // One entry more than list_capacity, all holding a marker value, so that a test can see where
  // writing stopped. The buffer keeps this size even when a smaller capacity is passed on.
  std::vector<coord> list(static_cast<size_t>(list_capacity) + 1, coord{123, 456});
  *written = seed_checkpoints(map, list.data(), capacity);
  return list;
}

TEST(Seed, OneCheckpointPerSectorAtTheMeanOfItsGridPixels) {
  surface_ptr map = sector_map();
  int32_t written = 0;
  const std::vector<coord> list = seed(map.get(), list_capacity, &written);
  EXPECT_EQ(written, 31);
  for (int k = 1; k <= 31; ++k) EXPECT_EQ(list[k - 1], (coord{10 * k + 2, 15})) << "sector " << k;
  EXPECT_EQ(list[31], (coord{-1, -1}));
  // Nothing is written past the end entry.
  EXPECT_EQ(list[32], (coord{123, 456}));
}

TEST(Seed, AnyPixelFormatGivesTheSameList) {
  surface_ptr map = sector_map();
  SDL_PixelFormat format{};
  format.BitsPerPixel = 24;
  format.BytesPerPixel = 3;
  format.Rmask = 0xff0000;
  format.Gmask = 0x00ff00;
  format.Bmask = 0x0000ff;
  format.Rshift = 16;
  format.Gshift = 8;
  format.alpha = 255;
  surface_ptr rgb = own(SDL_ConvertSurface(map.get(), &format, SDL_SWSURFACE));
  ASSERT_TRUE(rgb);
  // If the conversion had kept four-byte pixels, the comparison below would not reach a second
  // pixel layout.
  ASSERT_EQ(rgb->format->BytesPerPixel, 3);
  int32_t a = 0, b = 0;
  EXPECT_EQ(seed(map.get(), list_capacity, &a), seed(rgb.get(), list_capacity, &b));
  EXPECT_EQ(a, b);
}

TEST(Seed, MissingSectorIsSkippedAndTheEndFollowsTheLastWritten) {
  surface_ptr map = sector_map(5);
  int32_t written = 0;
  const std::vector<coord> list = seed(map.get(), list_capacity, &written);
  EXPECT_EQ(written, 30);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(list[k - 1], (coord{10 * k + 2, 15}));
  // The entries close up behind the gap, so the index shifts by one: sector 6 lands in list[4],
  // where sector 5 would have been.
  for (int k = 6; k <= 31; ++k) EXPECT_EQ(list[k - 2], (coord{10 * k + 2, 15})) << "sector " << k;
  EXPECT_EQ(list[30], (coord{-1, -1}));
  EXPECT_EQ(count_checkpoints(list.data()), 30);
}

TEST(Seed, MapWithoutSectorsGivesAnEmptyList) {
  // Every pixel has full grip, but red 3 / 8 = 0 puts all of them in the start zone.
  surface_ptr map = own(optimizer_maps::make_uniform_map(60, 60, 3, 255, 0));
  int32_t written = 0;
  const std::vector<coord> list = seed(map.get(), list_capacity, &written);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(list[0], (coord{-1, -1}));
}

TEST(Seed, NeverWritesPastTheBuffer) {
  surface_ptr map = sector_map();
  int32_t written = 0;
  // The capacity includes the end entry: 4 leaves room for three checkpoints and the end.
  const std::vector<coord> list = seed(map.get(), 4, &written);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(list[3], (coord{-1, -1}));
  EXPECT_EQ(list[4], (coord{123, 456}));
}

TEST(Seed, GridStartsAtZero) {
  // (5, 10) is sampled, (7, 12) never is.
  surface_ptr map = own(optimizer_maps::make_uniform_map(20, 20, 0, 0, 0));
  test_support::fill_rect(map.get(), 5, 10, 1, 1, 8, 255, 0);
  test_support::fill_rect(map.get(), 7, 12, 1, 1, 16, 255, 0);
  // Red 15 and red 8 both fall in sector 1, so this pixel pulls the mean to (2, 5). A grid
  // starting at 5 would give (5, 10), and sampling the red 16 pixel would add a second checkpoint.
  test_support::fill_rect(map.get(), 0, 0, 1, 1, 15, 255, 0);
  int32_t written = 0;
  const std::vector<coord> list = seed(map.get(), list_capacity, &written);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(list[0], (coord{2, 5}));  // (0 + 5) / 2, (0 + 10) / 2
}

TEST(FindRow, FirstRowOfTheExactName) {
  EXPECT_EQ(find_row("bio"), 1);
  EXPECT_EQ(find_row("first"), 5);
  EXPECT_EQ(find_row("wave"), 13);
  EXPECT_EQ(find_row("Bio"), -1);
  EXPECT_EQ(find_row("strip"), -1);
  EXPECT_EQ(find_row("bio "), -1);
}

TEST(FindTrack, WalksTheRingOnceCaseSensitively) {
  char p[] = "P", q[] = "Q", r[] = "R";
  track tp{}, tq{}, tr{};
  tp.name = p;
  tq.name = q;
  tr.name = r;
  // Head R (read last); next runs P, Q, R.
  test_support::link_track_ring({&tr, &tp, &tq});
  EXPECT_EQ(find_track(&tr, "P"), &tp);
  EXPECT_EQ(find_track(&tr, "Q"), &tq);
  EXPECT_EQ(find_track(&tr, "R"), &tr);
  // The ring has no null link, so a failed search has to notice that it is back at the head.
  EXPECT_EQ(find_track(&tr, "q"), nullptr);
  EXPECT_EQ(find_track(&tr, ""), nullptr);
  track one{};
  one.name = p;
  test_support::link_track_ring({&one});
  EXPECT_EQ(find_track(&one, "P"), &one);
  EXPECT_EQ(find_track(&one, "Q"), nullptr);
}

}  // namespace
