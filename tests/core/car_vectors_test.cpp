// Replays the independent move_car vectors: every one must come out bit for
// bit, on a uniform map of the vector's size and colour.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "core/car.h"
#include "tests/core/car_fields.h"

namespace {

TEST(MoveCarVectors, EveryVectorBitForBit) {
  const std::string path = std::string(RALLOX_SOURCE_DIR) + "/tests/core/fixtures/move_car.txt";
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr) << path;

  char text[1024];
  int line = 0, count = 0, failed = 0;
  std::ostringstream report;
  while (std::fgets(text, sizeof text, f)) {
    ++line;
    if (text[0] == '#' || text[0] == '\n') continue;
    vector_case v{};
    v.line = line;
    ASSERT_TRUE(parse_vector_line(text, &v)) << "line " << line << ": " << text;
    ++count;

    SDL_Surface* fun = uniform_map(v.w, v.h, v.r, v.g, v.b);
    ASSERT_NE(fun, nullptr);
    car c = car_from_bits(v.before);
    move_car(&c, v.keys, fun);
    SDL_FreeSurface(fun);

    uint32_t got[16];
    car_to_bits(c, got);
    std::string diff;
    for (int i = 0; i < 16; ++i) {
      if (got[i] != v.after[i]) {
        char one[96];
        std::snprintf(one, sizeof one, " %s got %08" PRIx32 " want %08" PRIx32, car_field_names[i],
                      got[i], v.after[i]);
        diff += one;
      }
    }
    if (!diff.empty()) {
      ++failed;
      if (failed <= 40) report << "line " << line << ":" << diff << "\n";
    }
  }
  std::fclose(f);

  EXPECT_EQ(count, 4000);
  EXPECT_EQ(failed, 0) << failed << " of " << count << " vectors differ:\n" << report.str();
}

}  // namespace
