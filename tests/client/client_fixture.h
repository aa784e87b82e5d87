#ifndef RALLOX_TESTS_CLIENT_CLIENT_FIXTURE_H
#define RALLOX_TESTS_CLIENT_CLIENT_FIXTURE_H

// A working directory for the client: the given tracks (test_support's
// fixture) with the game's own sprites and font from data/sprites.

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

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

#endif
