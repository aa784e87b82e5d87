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
  // An existing path counts as success. Only the last folder of a path is made, so dir has to come
  // before its subfolders.
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that the file is closed even after a short write; it can also report
  // data that failed to reach the file.
  return std::fclose(f) == 0 && ok;
}

std::string read_text(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

bool is_recipe(const std::string& name) {
  for (int i = 0; i < track_recipe_count; ++i)
    if (name == track_recipes[i].name) return true;
  return false;
}

std::string car_sprite_path(int colour) {
  return std::string("sprites/car") + char('A' + colour) + ".png";
}

}  // namespace

std::string entries_of_no_recipe(const std::string& list_text, std::vector<std::string>* names) {
  std::string kept;
  size_t at = 0;
  while (at < list_text.size()) {
    const size_t start = at;
    const size_t name_end = std::min(list_text.find('\n', start), list_text.size());
    for (int line = 0; line < 10 && at < list_text.size(); ++line) {
      const size_t end = list_text.find('\n', at);
      at = end == std::string::npos ? list_text.size() : end + 1;
    }
    const std::string name = list_text.substr(start, name_end - start);
    if (is_recipe(name)) continue;
    kept += list_text.substr(start, at - start);
    if (names) names->push_back(name);
  }
  // A last line without its newline gets one.
  if (!kept.empty() && kept.back() != '\n') kept += '\n';
  return kept;
}

// write_pack does not read this list but spells out most names itself, so a file added or renamed
// there has to be changed here too.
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

  // What no recipe makes is read before anything is written.
  const std::string kept = entries_of_no_recipe(read_text(dir + "/tracks/list.txt"));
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
  if (!write_text(dir + "/tracks/list.txt", list + kept)) {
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
