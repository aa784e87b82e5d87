#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/car.h"
#include "tests/support/support.h"

namespace test_support {

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "test fixture: %s\n", what.c_str());
  std::abort();
}

void make_parents(const std::string& path) {
  // Starting at 1 skips a leading slash. Only prefixes that end before a slash are created, so
  // "/a/b/c.png" makes "/a" and "/a/b" but not the file. The result of mkdir is ignored because
  // most prefixes usually exist already; a real failure shows up when the file is opened.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

std::string make_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rallox-fixture-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) fail("mkdtemp " + pattern);
  return buf.data();
}

// A car seen from above, front toward smaller x: a solid body with a border
// of 0 so that masks have empty pixels around the car.
SDL_Surface* make_car_image() {
  SDL_Surface* car = make_surface(car_size, car_size);
  if (car) fill_rect(car, 3, 8, 24, 14, 200, 30, 30);
  return car;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return std::remove(path);
}

}  // namespace

std::string track_list_line(const std::string& folder, const std::string& what) {
  char* real = realpath(folder.c_str(), nullptr);
  const std::string whole = real ? real : folder;
  std::free(real);
  return "track list " + whole + "/tracks/list.txt: " + what +
         " (run from the game's data folder)\n";
}

std::string list_entry(const std::string& name, int start_x, int start_y, int start_angle) {
  return name + "\ninfo one\ninfo two\ninfo three\n" + std::to_string(start_x) + "\n" +
         std::to_string(start_y) + "\n" + std::to_string(start_angle) + "\n0\ninfo text\n\n";
}

fixture_dir::fixture_dir() : path_(make_temp_dir()) {}

fixture_dir::fixture_dir(const std::vector<fixture_track>& tracks) : path_(make_temp_dir()) {
  std::string list;
  SDL_Surface* strip = nullptr;
  for (const fixture_track& t : tracks) {
    list += list_entry(t.name, t.start_x, t.start_y, t.start_angle);
    SDL_Surface* map = t.function_map;
    if (!map) {
      // The strip is drawn once, on first need, and shared by the tracks without a map of their
      // own. Only this surface is freed below; maps passed in stay with the caller.
      if (!strip) strip = make_drag_strip_map();
      map = strip;
    }
    if (!map) fail("no function map surface");
    make_parents(file("tracks/" + t.name + ".png"));
    if (!write_png(map, file("tracks/" + t.name + ".png"))) fail("write " + t.name + ".png");
    if (t.write_function_map && !write_png(map, file("tracks/" + t.name + "_function.png"))) {
      fail("write " + t.name + "_function.png");
    }
  }
  if (strip) SDL_FreeSurface(strip);
  write_file("tracks/list.txt", list);

  SDL_Surface* car = make_car_image();
  make_parents(file("sprites/carA.png"));
  if (!car || !write_png(car, file("sprites/carA.png"))) fail("write sprites/carA.png");
  SDL_FreeSurface(car);
}

// FTW_DEPTH visits contents before their directory, since a directory must be empty to be removed.
// FTW_PHYS keeps the walk from following symbolic links out of the fixture.
fixture_dir::~fixture_dir() { nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

void fixture_dir::write_file(const std::string& relative, const std::string& text) const {
  const std::string path = file(relative);
  make_parents(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail("open " + path);
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    fail("write " + path);
  }
}

void link_track_ring(const std::vector<track*>& tracks) {
  const size_t n = tracks.size();
  for (size_t i = 0; i < n; ++i) {
    tracks[i]->next = tracks[(i + 1) % n];
    // Adding n before subtracting 1 keeps the unsigned index from wrapping at i = 0: with three
    // tracks the first one's prev is index 2. A single track links to itself both ways.
    tracks[i]->prev = tracks[(i + n - 1) % n];
  }
}

void owned_tracks::make(track* t, const char* name, const std::string& function_path) {
  *t = track{};
  texts_.push_back(std::make_unique<std::string>(name));
  t->name = &(*texts_.back())[0];
  texts_.push_back(std::make_unique<std::string>(function_path));
  t->function_path = &(*texts_.back())[0];
  t->start_x = 500;
  t->start_y = 400;
  t->start_angle = 90;
}

}  // namespace test_support
