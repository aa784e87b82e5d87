#include "tools/trackmaker/pack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "tools/trackmaker/sprite.h"
#include "tools/trackmaker/workers.h"
#include "viewer/font.h"

namespace {

bool make_dir(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

std::string car_sprite_path(int colour) {
  return std::string("sprites/car") + char('A' + colour) + ".png";
}

}  // namespace

std::vector<std::string> pack_files() {
  std::vector<std::string> files{"tracks/list.txt"};
  for (int i = 0; i < track_recipe_count; ++i) {
    files.push_back(std::string("tracks/") + track_recipes[i].name + ".png");
    files.push_back(std::string("tracks/") + track_recipes[i].name + "_function.png");
  }
  for (int colour = 0; colour < car_colour_count; ++colour)
    files.push_back(car_sprite_path(colour));
  files.push_back("sprites/brake.png");
  files.push_back("sprites/reverse.png");
  files.push_back("sprites/font.png");
  return files;
}

bool write_pack(const std::string& dir, const std::vector<std::string>& only,
                std::vector<track_build>* builds, std::string* error,
                const build_options& options) {
  if (!make_dir(dir) || !make_dir(dir + "/tracks") || !make_dir(dir + "/sprites")) {
    *error = "cannot create the folders under " + dir;
    return false;
  }
  std::vector<const track_recipe*> chosen;
  for (int i = 0; i < track_recipe_count; ++i)
    if (only.empty() || std::find(only.begin(), only.end(), track_recipes[i].name) != only.end())
      chosen.push_back(&track_recipes[i]);
  // The tracks are independent of one another: build and write them side
  // by side, then list them in order.
  builds->clear();
  builds->resize(chosen.size());
  std::vector<std::string> why(chosen.size());
  std::vector<char> built(chosen.size(), 0);
  for_each_in_parallel(chosen.size(), [&](size_t i) {
    track_build& t = (*builds)[i];
    const std::string base = dir + "/tracks/" + chosen[i]->name;
    built[i] = build_track(*chosen[i], &t, &why[i], true, options);
    if (built[i] && (!write_png(base + "_function.png", t.function_map, false) ||
                     !write_png(base + ".png", t.picture, false))) {
      built[i] = 0;
      why[i] = "cannot write " + base + ".png";
    }
  });

  std::string list;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const track_build& t = (*builds)[i];
    const std::string base = dir + "/tracks/" + chosen[i]->name;
    if (!built[i]) {
      *error = std::string(chosen[i]->name) + ": " + why[i];
      // What was made so far, for the viewer.
      if (options.debug && t.function_map.w) {
        write_png(base + "_function.png", t.function_map, false);
        write_png(base + ".png", t.function_map, false);
        write_text(dir + "/tracks/list.txt", list + list_entry(t));
        write_png(dir + "/sprites/font.png", make_font_sheet(), true);
      }
      return false;
    }
    list += list_entry(t);
  }
  if (!write_text(dir + "/tracks/list.txt", list)) {
    *error = "cannot write " + dir + "/tracks/list.txt";
    return false;
  }
  bool written = true;
  for (int colour = 0; colour < car_colour_count; ++colour)
    written =
        written && write_png(dir + "/" + car_sprite_path(colour), make_car_sprite(colour), true);
  if (!written || !write_png(dir + "/sprites/brake.png", make_brake_lights(), true) ||
      !write_png(dir + "/sprites/reverse.png", make_reverse_lights(), true) ||
      !write_png(dir + "/sprites/font.png", make_font_sheet(), true)) {
    *error = "cannot write the sprites under " + dir;
    return false;
  }
  return true;
}
