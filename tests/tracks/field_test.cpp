// The whole-map passes the track maker builds its maps with, against brute
// force on small grids: a wrong distance or a window off by one would move
// road edges and sector boundaries without failing any single track.

#include "tools/trackmaker/field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

struct grid_case {
  int w, h;
  int sites;  // how many cells hold a site (0: none)
};

// Checks each cell's distance and nearest label against a search over all sites, from a single
// cell up to crowded, tall and empty grids.
TEST(DistanceTransform, MatchesBruteForce) {
  const grid_case cases[] = {{1, 1, 1},    {7, 5, 1},   {13, 9, 4},
                             {31, 17, 40}, {20, 40, 3}, {6, 6, 0}};
  std::mt19937 rng(7);
  for (const grid_case& c : cases) {
    std::vector<int32_t> site(size_t(c.w) * c.h, -1);
    // Draws can hit the same cell again and overwrite it, so c.sites is an upper limit. Labels run
    // from 0 to 49 and may repeat across cells; -1 marks a cell without a site.
    for (int k = 0; k < c.sites; ++k) site[rng() % site.size()] = int32_t(rng() % 50);
    std::vector<float> dist;
    std::vector<int32_t> nearest;
    distance_transform(c.w, c.h, site, &dist, &nearest);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        double best = 1e30;
        for (int sy = 0; sy < c.h; ++sy)
          for (int sx = 0; sx < c.w; ++sx)
            if (site[size_t(sy) * c.w + sx] >= 0)
              best = std::min(best, std::hypot(double(x - sx), double(y - sy)));
        const size_t i = size_t(y) * c.w + x;
        // best keeps its starting 1e30 only when the grid has no site, as in the 6x6 case. Then
        // only the label is checked, not the distance.
        if (best > 1e29) {
          EXPECT_EQ(nearest[i], -1);
          continue;
        }
        EXPECT_NEAR(dist[i], best, 1e-4) << c.w << "x" << c.h << " at " << x << "," << y;
        // The site handed back is one at that distance.
        bool found = false;
        // Ties have more than one right answer: with sites at x 0 and 2 in one row, the cell at x
        // 1 may get either label. So a site passes if it has the returned label and lies at the
        // best distance.
        for (int sy = 0; sy < c.h; ++sy)
          for (int sx = 0; sx < c.w; ++sx)
            if (site[size_t(sy) * c.w + sx] == nearest[i] &&
                std::fabs(std::hypot(double(x - sx), double(y - sy)) - best) < 1e-4)
              found = true;
        EXPECT_TRUE(found) << c.w << "x" << c.h << " at " << x << "," << y;
      }
  }
}

// Compares the filters with a direct scan of each square window. Radius 0 must leave the values
// unchanged, and radius 30 is wider than several of the grids, so windows are cut on both sides.
TEST(SquareFilters, MatchBruteForceAtTheBorders) {
  const int sizes[][2] = {{1, 1}, {5, 3}, {17, 11}, {40, 7}};
  std::mt19937 rng(11);
  for (const auto& s : sizes)
    for (int radius : {0, 1, 2, 5, 30}) {
      const int w = s[0], h = s[1];
      std::vector<uint16_t> v(size_t(w) * h);
      for (uint16_t& x : v) x = uint16_t(rng() % 1000);
      // The filters work in place, so they get copies and v stays as input for the brute force.
      std::vector<uint16_t> lo = v, hi = v;
      min_filter(w, h, &lo, radius);
      max_filter(w, h, &hi, radius);
      std::vector<uint8_t> small(v.size());
      // Runs min_filter on 8-bit cells too; the values stay below 200, as 999 becomes 199.
      for (size_t i = 0; i < v.size(); ++i) small[i] = uint8_t(v[i] % 200);
      std::vector<uint8_t> small_lo = small;
      min_filter(w, h, &small_lo, radius);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Starting from the types' extremes is enough, since each window holds at least its own
          // cell.
          uint16_t want_lo = 65535, want_hi = 0;
          uint8_t want_small = 255;
          // Cells outside the grid do not count, rather than counting as 0: with w 5 and radius 2,
          // the window at x 0 covers columns 0 to 2.
          for (int yy = std::max(0, y - radius); yy <= std::min(h - 1, y + radius); ++yy)
            for (int xx = std::max(0, x - radius); xx <= std::min(w - 1, x + radius); ++xx) {
              want_lo = std::min(want_lo, v[size_t(yy) * w + xx]);
              want_hi = std::max(want_hi, v[size_t(yy) * w + xx]);
              want_small = std::min(want_small, small[size_t(yy) * w + xx]);
            }
          const size_t i = size_t(y) * w + x;
          EXPECT_EQ(lo[i], want_lo) << w << "x" << h << " r" << radius << " at " << x << "," << y;
          EXPECT_EQ(hi[i], want_hi) << w << "x" << h << " r" << radius << " at " << x << "," << y;
          EXPECT_EQ(small_lo[i], want_small);
        }
    }
}

}  // namespace
