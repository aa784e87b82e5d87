// Raw pixel access on software surfaces of 1 to 4 bytes per pixel.
#include "core/sdl.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Pixels are written with putpixel and checked both through getpixel and in the surface's raw
// bytes. Except in the last test, memory starts zeroed, so a stray write shows as a non-zero byte.
// The tests cover truncation to the pixel size, byte order, row pitch and depths outside 1 to 4
// bytes.
SDL_Surface* surface_of_depth(int bytes, int w, int h) {
  SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, bytes * 8, 0, 0, 0, 0);
  if (s) std::memset(s->pixels, 0, static_cast<size_t>(s->pitch) * s->h);
  return s;
}

// Works out the position independently of getpixel, so a mistake shared by getpixel and putpixel
// cannot hide itself.
const uint8_t* address(SDL_Surface* s, int x, int y) {
  return static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
}

TEST(Pixels, RoundTripKeepsTheLowBytesOfEachDepth) {
  const uint32_t values[] = {0,      1,        0x7F,       0xFF,       0x1234,
                             0xFFFF, 0xABCDEF, 0x00FFFFFF, 0x89ABCDEF, 0xFFFFFFFF};
  for (int bytes = 1; bytes <= 4; ++bytes) {
    SCOPED_TRACE(testing::Message() << bytes << " bytes per pixel");
    SDL_Surface* s = surface_of_depth(bytes, 5, 4);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->format->BytesPerPixel, bytes);
    // Shifting a 32-bit 1 by 32 is undefined, so four bytes get their own mask. With three bytes
    // the mask is 0xFFFFFF and 0x89ABCDEF must read back as 0xABCDEF.
    const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    // Every value overwrites the same pixel, so a byte left from the previous one would show.
    for (uint32_t v : values) {
      putpixel(s, 3, 2, v);
      EXPECT_EQ(getpixel(s, 3, 2), v & mask) << std::hex << v;
    }
    // The neighbours of the pixel written are untouched.
    EXPECT_EQ(getpixel(s, 2, 2), 0u);
    EXPECT_EQ(getpixel(s, 4, 2), 0u);
    EXPECT_EQ(getpixel(s, 3, 1), 0u);
    EXPECT_EQ(getpixel(s, 3, 3), 0u);
    SDL_FreeSurface(s);
  }
}

TEST(Pixels, MachineOrderForTwoAndFourBytes) {
  SDL_Surface* s2 = surface_of_depth(2, 4, 2);
  SDL_Surface* s4 = surface_of_depth(4, 4, 2);
  ASSERT_NE(s2, nullptr);
  ASSERT_NE(s4, nullptr);
  putpixel(s2, 1, 1, 0x1234ABCD);
  putpixel(s4, 1, 1, 0x1234ABCD);
  const uint16_t v16 = 0xABCD;
  const uint32_t v32 = 0x1234ABCD;
  // Comparing with a native integer's bytes holds on either endianness.
  EXPECT_EQ(std::memcmp(address(s2, 1, 1), &v16, 2), 0);
  EXPECT_EQ(std::memcmp(address(s4, 1, 1), &v32, 4), 0);
  SDL_FreeSurface(s2);
  SDL_FreeSurface(s4);
}

TEST(Pixels, ThreeBytesAreLeastSignificantFirst) {
  SDL_Surface* s = surface_of_depth(3, 4, 2);
  ASSERT_NE(s, nullptr);
  // The top byte 0x44 does not fit and must not spill into p[3].
  putpixel(s, 1, 1, 0x44112233);
  const uint8_t* p = address(s, 1, 1);
  EXPECT_EQ(p[0], 0x33);
  EXPECT_EQ(p[1], 0x22);
  EXPECT_EQ(p[2], 0x11);
  EXPECT_EQ(p[3], 0x00);  // the next pixel
  EXPECT_EQ(getpixel(s, 1, 1), 0x112233u);
  SDL_FreeSurface(s);
}

TEST(Pixels, OneByteStoresTheLowByte) {
  SDL_Surface* s = surface_of_depth(1, 4, 2);
  ASSERT_NE(s, nullptr);
  putpixel(s, 2, 1, 0x1FF);
  EXPECT_EQ(*address(s, 2, 1), 0xFF);
  EXPECT_EQ(*address(s, 3, 1), 0x00);
  EXPECT_EQ(getpixel(s, 2, 1), 0xFFu);
  SDL_FreeSurface(s);
}

// Rows are pitch bytes apart, not width * bytes per pixel; an odd pitch also
// leaves 2- and 4-byte pixels unaligned.
TEST(Pixels, RowsArePitchApart) {
  for (int bytes = 1; bytes <= 4; ++bytes) {
    SCOPED_TRACE(testing::Message() << bytes << " bytes per pixel");
    // The pitches are 10, 13, 16 and 19, so row 1 starts at an odd address offset for 2 and 4
    // bytes.
    const int w = 3, h = 3, pitch = w * bytes + 7;
    std::vector<uint8_t> memory(static_cast<size_t>(pitch) * h, 0);
    // The surface borrows the vector's memory: SDL_FreeSurface does not release it, and the vector
    // must outlive the surface.
    SDL_Surface* s = SDL_CreateRGBSurfaceFrom(memory.data(), w, h, bytes * 8, pitch, 0, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->pitch, pitch);
    putpixel(s, 0, 1, 0x01020304);
    putpixel(s, 2, 2, 0x0A0B0C0D);
    // Row 0 and its padding stay clear; pixel (0, 1) starts at byte pitch.
    for (int i = 0; i < pitch; ++i) EXPECT_EQ(memory[i], 0) << "byte " << i;
    // No byte of 0x01020304 is zero, so every byte of the pixel must have changed at any depth.
    for (int i = 0; i < bytes; ++i) EXPECT_NE(memory[pitch + i], 0) << "byte " << pitch + i;
    EXPECT_EQ(memory[pitch + bytes], 0);
    const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    EXPECT_EQ(getpixel(s, 0, 1), 0x01020304u & mask);
    EXPECT_EQ(getpixel(s, 2, 2), 0x0A0B0C0Du & mask);
    EXPECT_EQ(getpixel(s, 0, 0), 0u);
    SDL_FreeSurface(s);
  }
}

// A format that claims another depth reads as 0 everywhere and takes no
// writes.
TEST(Pixels, OtherDepthsReadZeroAndIgnoreWrites) {
  SDL_Surface* s = surface_of_depth(4, 4, 4);
  ASSERT_NE(s, nullptr);
  // A non-zero fill means a result of 0 cannot have come from memory.
  std::memset(s->pixels, 0x5A, static_cast<size_t>(s->pitch) * s->h);
  const std::vector<uint8_t> before(static_cast<uint8_t*>(s->pixels),
                                    static_cast<uint8_t*>(s->pixels) + s->pitch * s->h);
  SDL_PixelFormat* real = s->format;
  // Changing a copy leaves the surface's own format intact while getpixel and putpixel see the
  // false depth.
  SDL_PixelFormat fake = *real;
  s->format = &fake;
  for (int bytes : {0, 5, 8, 255}) {
    fake.BytesPerPixel = static_cast<Uint8>(bytes);
    EXPECT_EQ(getpixel(s, 1, 1), 0u) << bytes;
    putpixel(s, 1, 1, 0x12345678);
    putpixel(s, 0, 0, 0);
  }
  // The real format must be back before SDL_FreeSurface, which releases the surface's format; fake
  // lives on the stack.
  s->format = real;
  EXPECT_EQ(std::memcmp(s->pixels, before.data(), before.size()), 0);
  SDL_FreeSurface(s);
}

}  // namespace
