// Image files measured by their headers before anything is decoded: the
// format found by content as SDL_image finds it, whatever the file's name.
#include "core/image.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/support.h"

namespace {

struct header_case {
  const char* label;
  const char* format;  // built by image_header_bytes
  const char* name;    // the file's name
  image_header kind;
  uint32_t width, height;
};

class ImageHeaders : public ::testing::TestWithParam<header_case> {};

TEST_P(ImageHeaders, TheSizeIsReadFromTheHeaderWhateverTheName) {
  const header_case& k = GetParam();
  test_support::fixture_dir dir;
  dir.write_file(k.name, test_support::image_header_bytes(k.format, k.width, k.height));
  SDL_RWops* rw = SDL_RWFromFile(dir.file(k.name).c_str(), "rb");
  ASSERT_NE(rw, nullptr);
  const char* dot = std::strrchr(k.name, '.');
  uint32_t w = 0, h = 0;
  const char* format = nullptr;
  EXPECT_EQ(read_image_header(rw, dot + 1, &w, &h, &format), k.kind);
  // SDL_image takes the bytes for that format too.
  const std::string f = k.format;
  int (*is)(SDL_RWops*) = f == "PNG"    ? IMG_isPNG
                          : f == "BMP"  ? IMG_isBMP
                          : f == "GIF"  ? IMG_isGIF
                          : f == "JPEG" ? IMG_isJPG
                          : f == "PNM"  ? IMG_isPNM
                          : f == "PCX"  ? IMG_isPCX
                          : f == "TIFF" ? IMG_isTIF
                                        : nullptr;
  if (is) {
    SDL_RWseek(rw, 0, RW_SEEK_SET);
    EXPECT_TRUE(is(rw));
  }
  SDL_RWclose(rw);
  if (k.kind == image_header::measured) {
    EXPECT_EQ(w, k.width);
    EXPECT_EQ(h, k.height);
  }
  EXPECT_STREQ(format, k.kind == image_header::unknown ? "" : k.format);

  // Refused before decoding, with the reason.
  bool refused = false;
  EXPECT_EQ(load_image(dir.file(k.name).c_str(), &refused), nullptr);
  EXPECT_TRUE(refused);
  const std::string why = IMG_GetError();
  if (k.kind == image_header::measured) {
    EXPECT_EQ(why, dir.file(k.name) + ": " + std::to_string(k.width) + "x" +
                       std::to_string(k.height) + " pixels, larger than 4096x4096");
  } else {
    EXPECT_EQ(why, dir.file(k.name) + ": a " + k.format +
                       " image, whose size is not known before it is decoded");
  }
}

constexpr image_header measured = image_header::measured;
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageHeaders,
    ::testing::Values(
        header_case{"png_wide",            "PNG",  "map.png", measured, 4097, 2},
        header_case{"bmp_named_png",       "BMP",  "map.png", measured, 12000, 12000},
        header_case{"bmp_tall",            "BMP",  "map.bmp", measured, 3, 4097},
        header_case{"gif_named_png",       "GIF",  "map.png", measured, 12000, 12000},
        header_case{"jpeg_named_png",      "JPEG", "map.png", measured, 12000, 9000},
        header_case{"pnm_named_png",       "PNM",  "map.png", measured, 5000, 10},
        header_case{"pcx_named_png",       "PCX",  "map.png", measured, 12000, 12000},
        header_case{"tga_by_its_name",     "TGA",  "map.tga", measured, 12000, 12000},
        header_case{"tiff_is_not_measured", "TIFF", "map.png", image_header::unmeasured, 12000, 12000}),
    [](const ::testing::TestParamInfo<header_case>& i) { return std::string(i.param.label); });
// clang-format on

// What fits is decoded as IMG_Load decodes it; what SDL_image does not know
// fails with SDL_image's own reason, not as a refusal.
TEST(ImageLoad, WhatFitsIsDecodedAndWhatIsNoImageFailsAsBefore) {
  test_support::fixture_dir dir;
  SDL_Surface* s = test_support::make_surface(max_image_side, 3);
  ASSERT_TRUE(test_support::write_png(s, dir.file("fits.png")));
  ASSERT_EQ(SDL_SaveBMP(s, dir.file("bmp_named.png").c_str()), 0);
  SDL_FreeSurface(s);
  for (const char* name : {"fits.png", "bmp_named.png"}) {
    SCOPED_TRACE(name);
    bool refused = true;
    SDL_Surface* loaded = load_image(dir.file(name).c_str(), &refused);
    ASSERT_NE(loaded, nullptr) << IMG_GetError();
    EXPECT_FALSE(refused);
    EXPECT_EQ(loaded->w, max_image_side);
    EXPECT_EQ(loaded->h, 3);
    SDL_FreeSurface(loaded);
  }
  dir.write_file("text.png", "not a picture at all\n");
  for (const char* name : {"text.png", "missing.png"}) {
    SCOPED_TRACE(name);
    bool refused = true;
    EXPECT_EQ(load_image(dir.file(name).c_str(), &refused), nullptr);
    EXPECT_FALSE(refused);
    EXPECT_STRNE(IMG_GetError(), "");
  }
}

}  // namespace
