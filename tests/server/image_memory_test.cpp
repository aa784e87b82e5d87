// Big images against the counting heap: what the header declares too large
// is refused before the decoder makes its surface, whatever the format and
// the file's name. Built without the sanitizers, whose own allocator the
// counting heap would bypass.
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <string>

#include "core/image.h"
#include "tests/server/heap.h"
#include "tests/support/support.h"

namespace {

constexpr uint32_t side = 12000;  // 432 MB as 24-bit pixels

// The largest allocation while `load` runs.
template <typename F>
size_t largest_while(F load) {
  heap_largest = 0;
  heap_allocations = 0;
  heap_fail_at = -1;
  heap_counting = true;
  load();
  heap_counting = false;
  return heap_largest;
}

TEST(ImageMemory, ABigImageNamedPngIsRefusedBeforeItsSurfaceIsMade) {
  test_support::fixture_dir dir;
  for (const char* format : {"PNG", "BMP", "GIF", "JPEG", "PNM", "PCX", "TIFF"}) {
    SCOPED_TRACE(format);
    const std::string path = dir.file(std::string("big_") + format + ".png");
    dir.write_file(path.substr(dir.path().size() + 1),
                   test_support::image_header_bytes(format, side, side));
    SDL_Surface* loaded = nullptr;
    bool refused = false;
    const size_t largest = largest_while([&] { loaded = load_image(path.c_str(), &refused); });
    EXPECT_EQ(loaded, nullptr);
    EXPECT_TRUE(refused) << IMG_GetError();
    EXPECT_LT(largest, size_t{1} << 16);
  }
}

// Side by side, the decoder alone on a BMP just over the limit (a smaller
// one than above, for the test's own memory): it makes the whole surface
// from the header before it finds the pixels missing.
TEST(ImageMemory, TheDecoderAloneMakesTheSurfaceTheHeaderDeclares) {
  test_support::fixture_dir dir;
  const uint32_t over = max_image_side + 4;
  dir.write_file("over.png", test_support::image_header_bytes("BMP", over, over));
  const std::string path = dir.file("over.png");
  SDL_Surface* decoded = nullptr;
  const size_t alone = largest_while([&] { decoded = IMG_Load(path.c_str()); });
  if (decoded) SDL_FreeSurface(decoded);
  bool refused = false;
  const size_t checked = largest_while([&] { decoded = load_image(path.c_str(), &refused); });
  std::printf(
      "largest allocation for a %ux%u BMP named .png: %zu bytes decoded alone, %zu "
      "bytes checked first\n",
      over, over, alone, checked);
  EXPECT_GE(alone, size_t{over} * over * 3);
  EXPECT_EQ(decoded, nullptr);
  EXPECT_TRUE(refused);
  EXPECT_LT(checked, size_t{1} << 16);
}

}  // namespace
