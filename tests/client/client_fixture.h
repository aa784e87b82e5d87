#ifndef RALLOX_TESTS_CLIENT_CLIENT_FIXTURE_H
#define RALLOX_TESTS_CLIENT_CLIENT_FIXTURE_H

// A working directory for the client: the given tracks (test_support's
// fixture) with the game's own sprites and font from data/sprites; and the
// comparison of a frame with a reference picture kept in
// tests/client/fixtures.
//
// When the drawing changes on purpose, write the references again:
//   RALLOX_WRITE_REFERENCE=1 build/bin/client_draw_test (and client_start_test)
// A frame that differs leaves the frame and a picture of the difference
// (differing pixels in red over a dimmed frame) in the temporary folder.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/sdl.h"
#include "tests/support/support.h"

const std::string reference_dir = std::string(RALLOX_SOURCE_DIR) + "/tests/client/fixtures";

inline void copy_game_sprites(const test_support::fixture_dir& dir) {
  const std::string from = std::string(RALLOX_SOURCE_DIR) + "/data/sprites/";
  std::vector<std::string> names = {"brake.png", "reverse.png", "font.png"};
  for (char letter = 'A'; letter <= 'P'; ++letter)
    names.push_back(std::string("car") + letter + ".png");
  for (const std::string& name : names) {
    std::ifstream in(from + name, std::ios::binary);
    std::ofstream out(dir.file("sprites/" + name), std::ios::binary);
    out << in.rdbuf();
  }
}

struct rgb {
  int r, g, b;
};

inline rgb colour_at(SDL_Surface* s, int x, int y) {
  Uint8 r, g, b;
  SDL_GetRGB(getpixel(s, x, y), s->format, &r, &g, &b);
  return {r, g, b};
}

// Compares the screen with the reference picture `name`, or writes it when
// RALLOX_WRITE_REFERENCE is set. A channel may differ by 2 (alpha blending
// rounds differently on some machines).
inline void expect_matches_reference(SDL_Surface* screen, const std::string& name) {
  const std::string path = reference_dir + "/" + name;
  if (std::getenv("RALLOX_WRITE_REFERENCE")) {
    ASSERT_TRUE(test_support::write_png(screen, path)) << path;
    std::printf("wrote %s\n", path.c_str());
    return;
  }
  SDL_Surface* reference = IMG_Load(path.c_str());
  ASSERT_NE(reference, nullptr) << path << ": " << IMG_GetError()
                                << " (RALLOX_WRITE_REFERENCE=1 writes it)";
  ASSERT_EQ(reference->w, screen->w);
  ASSERT_EQ(reference->h, screen->h);
  SDL_Surface* difference = test_support::make_surface(screen->w, screen->h);
  int differing = 0;
  for (int y = 0; y < screen->h; ++y)
    for (int x = 0; x < screen->w; ++x) {
      const rgb a = colour_at(screen, x, y), b = colour_at(reference, x, y);
      const bool same =
          std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
      differing += !same;
      const Uint32 shown = same ? SDL_MapRGBA(difference->format, Uint8(a.r / 3), Uint8(a.g / 3),
                                              Uint8(a.b / 3), 255)
                                : SDL_MapRGBA(difference->format, 255, 0, 0, 255);
      putpixel(difference, x, y, shown);
    }
  if (differing > 0) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base =
        std::string(tmp ? tmp : "/tmp") + "/" + name.substr(0, name.size() - 4);
    test_support::write_png(screen, base + "-frame.png");
    test_support::write_png(difference, base + "-difference.png");
    ADD_FAILURE() << differing << " pixels differ from " << path << "; see " << base
                  << "-frame.png and " << base << "-difference.png";
  }
  SDL_FreeSurface(difference);
  SDL_FreeSurface(reference);
}

#endif
