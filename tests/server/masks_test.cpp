// The 256 rotated car masks: how an image maps onto them, their row
// bit-sets, the mask index of an angle, and a car image that cannot be read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "core/angle.h"
#include "core/sdl.h"
#include "tests/server/harness.h"
#include "tests/support/support.h"

using test_support::make_surface;

namespace {

// A state whose masks are freed with it.
struct mask_server {
  mask_server() { init_server_state(&s); }
  ~mask_server() {
    for (SDL_Surface*& m : s.cars) {
      if (m) SDL_FreeSurface(m);
      m = nullptr;
    }
  }
  server_state s;
};

// Every pixel a different non-zero value, from its coordinates.
SDL_Surface* numbered_image(int w, int h) {
  SDL_Surface* image = make_surface(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) putpixel(image, x, y, 0x01000000u | uint32_t(y) << 8 | uint32_t(x));
  return image;
}

// Mask 0 against the image it was built from: mask pixel (x, y) is image
// pixel (image_x(x), image_y(y)), or 0 where that lies outside the image or
// on its row 0 or column 0.
void expect_mask_0(const server_state& s, SDL_Surface* image, int x_offset, int y_offset) {
  SDL_Surface* mask = s.cars[0];
  for (int y = 0; y < car_size; ++y)
    for (int x = 0; x < car_size; ++x) {
      const int ix = x + x_offset, iy = y_offset - y;
      const bool inside = ix > 0 && ix < image->w && iy > 0 && iy < image->h;
      EXPECT_EQ(getpixel(mask, x, y), inside ? getpixel(image, ix, iy) : 0u)
          << "mask pixel " << x << ", " << y;
    }
}

TEST(CarMasks, Mask0OfA30By30ImageIsTheImageUpsideDown) {
  mask_server m;
  SDL_Surface* image = numbered_image(30, 30);
  ASSERT_TRUE(build_car_masks(&m.s, image));
  ASSERT_TRUE(car_masks_ready(&m.s));
  SDL_Surface* mask = m.s.cars[0];
  EXPECT_EQ(mask->w, 30);
  EXPECT_EQ(mask->h, 30);
  EXPECT_EQ(mask->format->BitsPerPixel, 32);
  EXPECT_EQ(mask->format->Rmask, 0x000000ffu);
  EXPECT_EQ(mask->format->Gmask, 0x0000ff00u);
  EXPECT_EQ(mask->format->Bmask, 0x00ff0000u);
  EXPECT_EQ(mask->format->Amask, 0xff000000u);
  // Pixel (x, y) is image pixel (x, 30 - y); row 0 and column 0 stay 0.
  expect_mask_0(m.s, image, 0, 30);
  for (int k = 0; k < 30; ++k) {
    EXPECT_EQ(getpixel(mask, k, 0), 0u);
    EXPECT_EQ(getpixel(mask, 0, k), 0u);
  }
  SDL_FreeSurface(image);
}

TEST(CarMasks, LargerImageIsCroppedAroundItsCentreSmallerOneBorderedWith0) {
  struct size_case {
    int w, h;
  };
  // Centre offsets: image x = x - 15 + w / 2, image y = 15 - y + h / 2.
  for (const size_case c : {size_case{50, 40}, size_case{20, 16}, size_case{31, 29}}) {
    mask_server m;
    SDL_Surface* image = numbered_image(c.w, c.h);
    ASSERT_TRUE(build_car_masks(&m.s, image));
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    // Halves of odd sizes end in .5 and truncate with the sum.
    expect_mask_0(m.s, image, c.w / 2 - 15, 15 + c.h / 2);
    SDL_FreeSurface(image);
  }
}

TEST(CarMasks, EmptyImageGivesEmptyMasks) {
  mask_server m;
  SDL_Surface* image = make_surface(30, 30);
  ASSERT_TRUE(build_car_masks(&m.s, image));
  for (int i = 0; i < car_mask_count; ++i) {
    for (int y = 0; y < car_size; ++y) {
      ASSERT_EQ(m.s.car_rows[i][y], 0u) << "mask " << i;
      for (int x = 0; x < car_size; ++x) ASSERT_EQ(getpixel(m.s.cars[i], x, y), 0u);
    }
  }
  SDL_FreeSurface(image);
}

// An image whose front (toward smaller x) is marked: in mask i the front
// lies in the direction in which a car at angle i * 2pi / 256 moves,
// (-cos, -sin), y pointing down.
TEST(CarMasks, FrontPointsWhereTheCarDrives) {
  mask_server m;
  SDL_Surface* image = make_surface(30, 30);
  test_support::fill_rect(image, 4, 10, 22, 10, 10, 10, 10);  // body
  test_support::fill_rect(image, 4, 12, 4, 6, 250, 0, 0);     // front
  const uint32_t front = getpixel(image, 5, 14);
  ASSERT_TRUE(build_car_masks(&m.s, image));
  for (int i = 0; i < car_mask_count; i += 8) {
    double fx = 0, fy = 0, n = 0;
    for (int y = 0; y < car_size; ++y)
      for (int x = 0; x < car_size; ++x)
        if (getpixel(m.s.cars[i], x, y) == front) fx += x - 15, fy += y - 15, n += 1;
    ASSERT_GT(n, 0) << "mask " << i;
    const double theta = i * 6.283185307179586 / 256;
    const double along = (-std::cos(theta) * fx - std::sin(theta) * fy) / n;
    const double across = (std::sin(theta) * fx - std::cos(theta) * fy) / n;
    EXPECT_GT(along, 7) << "mask " << i;
    EXPECT_LT(std::fabs(across), 1.5) << "mask " << i;
  }
  SDL_FreeSurface(image);
}

TEST(CarMasks, RowBitSetsMatchTheMaskPixels) {
  mask_server m;
  SDL_Surface* image = make_surface(34, 27);
  uint32_t seed = 7;
  for (int y = 0; y < image->h; ++y)
    for (int x = 0; x < image->w; ++x) {
      seed = seed * 1103515245u + 12345u;
      if ((seed >> 16) % 3 == 0) putpixel(image, x, y, seed | 1u);
    }
  ASSERT_TRUE(build_car_masks(&m.s, image));
  int set = 0;
  for (int i = 0; i < car_mask_count; ++i)
    for (int y = 0; y < car_size; ++y)
      for (int x = 0; x < car_size; ++x) {
        const bool pixel = getpixel(m.s.cars[i], x, y) != 0;
        ASSERT_EQ(pixel, (m.s.car_rows[i][y] >> x & 1u) != 0) << i << ": " << x << ", " << y;
        set += pixel;
      }
  EXPECT_GT(set, 256 * 100);
  for (int i = 0; i < car_mask_count; ++i)
    for (int y = 0; y < car_size; ++y) EXPECT_EQ(m.s.car_rows[i][y] >> car_size, 0u);
  SDL_FreeSurface(image);
}

TEST(CarMasks, MaskIndexAtItsBoundaries) {
  const float step = static_cast<float>(pi / 128);  // the float nearest pi / 128
  struct index_case {
    float angle;
    int index;
  };
  const index_case cases[] = {
      {0.0f, 0},
      {static_cast<float>(0.999 * pi / 128), 0},
      {step, 1},
      {std::nextafter(step, 0.0f), 0},  // just below pi / 128
      {static_cast<float>(pi), 128},
      {static_cast<float>(2 * pi), 0},  // wraps
      {std::nextafter(static_cast<float>(2 * pi), 7.0f), 0},
      {std::nextafter(static_cast<float>(2 * pi), 0.0f), 255},
      {static_cast<float>(pi / 2), 64},
  };
  for (const index_case& c : cases) EXPECT_EQ(mask_index(c.angle), c.index) << c.angle;
}

TEST(CarMasks, MissingCarImageLeavesNoMasks) {
  test_support::fixture_dir dir;  // no sprites/
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  memory_server m;
  rallox_generate_cars(&m.s);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(car_masks_ready(&m.s));
  for (SDL_Surface* mask : m.s.cars) EXPECT_EQ(mask, nullptr);
  EXPECT_EQ(m.errors().rfind("IMG_Load: ", 0), 0u) << m.errors();
  EXPECT_EQ(m.log(), "");

  // The pass does nothing then, even on stacked cars.
  m.s.col = 1;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(m.join("p", 0, uint16_t(5000 + i)), i);
  m.take_sent();
  m.s.clients[0].push_x = 9;
  collision_pass(&m.s);
  EXPECT_TRUE(m.take_sent().empty());
  EXPECT_EQ(m.s.clients[0].push_x, 9);
}

TEST(CarMasks, GeneratedFromTheWorkingDirectorysCarImage) {
  test_support::fixture_dir dir({{"strip"}});
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  mask_server m;
  rallox_generate_cars(&m.s);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(car_masks_ready(&m.s));
  // The fixture car: a body of 24 x 14 pixels.
  int pixels = 0;
  for (int y = 0; y < car_size; ++y) pixels += __builtin_popcount(m.s.car_rows[0][y]);
  EXPECT_EQ(pixels, 24 * 14);
}

}  // namespace
