// trackview [-l laps] [-c checkpoint] [-f] DATA TRACK OUT.png
//
// Drives the checkpoint driver over a track of the pack in DATA (the game's
// working directory) and draws what it did into OUT.png; the laps, the lap
// events and the stalls go to standard output.
#include <SDL.h>
#include <SDL_image.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/number.h"
#include "core/tracklist.h"
#include "tools/trackmaker/view.h"

namespace {

int usage(const char* self) {
  std::fprintf(stderr,
               "Usage : %s [-l laps] [-c checkpoint] [-f] data track out.png\n"
               "  -l laps       laps to drive (1)\n"
               "  -c checkpoint the driver's checkpoint index at the start (0)\n"
               "  -f            draw over the function map instead of the track picture\n",
               self);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  view_options options;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-f") == 0) {
      options.on_function_map = true;
    } else if (std::strcmp(argv[i], "-l") == 0 && i + 1 < argc) {
      options.laps = decimal_prefix(argv[++i]);
    } else if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
      options.next_checkpoint = decimal_prefix(argv[++i]);
    } else {
      return usage(argv[0]);
    }
  }
  if (argc - i != 3 || options.laps < 1) return usage(argv[0]);
  const char* data = argv[i];
  const char* name = argv[i + 1];
  std::string out = argv[i + 2];
  if (out[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 1;
    out = std::string(cwd) + "/" + out;
  }
  if (chdir(data) != 0) {
    std::fprintf(stderr, "cannot enter %s\n", data);
    return 1;
  }
  track* head = nullptr;
  if (!rallox_get_tracks(&head)) return 1;
  track* t = head;
  while (std::strcmp(t->name, name) != 0) {
    t = t->next;
    if (t == head) {
      std::fprintf(stderr, "Unable to load track %s\n", name);
      return 1;
    }
  }
  // The driver aims at checkpoints of the list's length only.
  const int32_t row = find_checkpoint_row(name);
  if (row < 0) {
    std::fprintf(stderr, "Unknown track: %s\n", name);
    return 1;
  }
  const int n = checkpoint_count(db[row]);
  if (options.next_checkpoint < 0 || options.next_checkpoint >= n) {
    std::fprintf(stderr, "checkpoint index out of 0..%d\n", n - 1);
    return 1;
  }
  SDL_Surface* fun = IMG_Load(t->function_path);
  if (!fun) {
    std::fprintf(stderr, "IMG_Load: %s\n", IMG_GetError());
    return 1;
  }
  SDL_Surface* picture = IMG_Load(t->image_path);
  if (!picture && !options.on_function_map) {
    std::fprintf(stderr, "IMG_Load: %s\n", IMG_GetError());
    return 1;
  }
  SDL_Surface* font = IMG_Load("sprites/font.png");
  start_point start;
  start.x = t->start_x;
  start.y = t->start_y;
  start.angle = t->start_angle;
  std::string report;
  const image img = render_view(name, start, picture, fun, font, options, &report);
  std::fputs(report.c_str(), stdout);
  if (!write_png(out, img, false)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
