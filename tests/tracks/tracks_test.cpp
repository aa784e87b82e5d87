// The track pack in data/, as the programs find it: every recipe track of
// tracks/list.txt loads with SDL_image, and the compiled-in checkpoint
// driver, stepped by the game's own physics, laps it cleanly from its start,
// from any checkpoint index a second race may begin with, and when knocked
// about by random keys and pushes; any other track (drawn by hand) passes
// trackcheck. The sprites are what the server and the display clients need,
// and the track maker rebuilds the recipes' part of the pack byte for byte
// and keeps the rest.

#include <SDL.h>
#include <SDL_image.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/car.h"
#include "core/sdl.h"
#include "core/tracklist.h"
#include "driver/checkpoint_driver.h"
#include "server/server.h"
#include "tools/trackmaker/pack.h"
#include "viewer/drive.h"
#include "viewer/view.h"

namespace {

const std::string data_dir = std::string(RALLOX_SOURCE_DIR) + "/data";

struct surface_deleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using surface_ptr = std::unique_ptr<SDL_Surface, surface_deleter>;

surface_ptr load(const std::string& relative) {
  return surface_ptr(IMG_Load((data_dir + "/" + relative).c_str()));
}

struct entry {
  std::string name;
  std::string image_path, function_path;
  start_point start;
};

// The ring lives as long as the program, as in every program.
track* ring_head = nullptr;

// The catalogue as the programs read it, from the data folder, in ring
// order from the head.
std::vector<entry> catalogue() {
  static std::vector<entry> entries;
  if (!entries.empty()) return entries;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(data_dir.c_str()) != 0) return entries;
  const int ok = ring_head ? 1 : rallox_get_tracks(&ring_head);
  track* head = ring_head;
  if (chdir(cwd) != 0 || !ok) return entries;
  const track* t = head;
  do {
    entry e;
    e.name = t->name;
    e.image_path = t->image_path;
    e.function_path = t->function_path;
    e.start.x = t->start_x;
    e.start.y = t->start_y;
    e.start.angle = t->start_angle;
    entries.push_back(e);
    t = t->next;
  } while (t != head);
  return entries;
}

std::vector<std::string> track_names() {
  std::vector<std::string> names;
  for (const entry& e : catalogue()) names.push_back(e.name);
  return names;
}

bool made_by_recipe(const std::string& name) {
  for (int i = 0; i < track_recipe_count; ++i)
    if (name == track_recipes[i].name) return true;
  return false;
}

// The tracks the track maker makes, which must match their recipes; a
// track drawn by hand is held to what trackcheck asks instead.
std::vector<std::string> recipe_track_names() {
  std::vector<std::string> names;
  for (const std::string& name : track_names())
    if (made_by_recipe(name)) names.push_back(name);
  return names;
}

const entry* find_entry(const std::string& name) {
  static std::vector<entry> all = catalogue();
  for (const entry& e : all)
    if (e.name == name) return &e;
  return nullptr;
}

int row_of(const std::string& name) { return find_checkpoint_row(name.c_str()); }

// The one row whose list is too long for five laps in the optimizer's
// 20,000 ticks (http's is too on open ground at full grip, but its track's
// slow patches keep the driver from circling its checkpoints).
bool too_long_to_time(const std::string& name) { return name == "hairpins"; }

TEST(TrackPack, ListsOneTrackPerRowOfTheCheckpointTable) {
  const std::vector<std::string> names = track_names();
  std::set<std::string> listed(names.begin(), names.end());
  EXPECT_EQ(listed.size(), names.size()) << "a name is listed twice";
  EXPECT_EQ(recipe_track_names().size(), static_cast<size_t>(track_recipe_count));
  for (int row = 1; row <= 13; ++row) {
    EXPECT_EQ(listed.count(db[row].name), 1u) << db[row].name;
    EXPECT_TRUE(made_by_recipe(db[row].name)) << db[row].name;
  }
}

TEST(TrackPack, ListEntriesHaveTenLines) {
  // The recipes' entries come first; those after them are checked by
  // trackcheck below.
  std::ifstream in(data_dir + "/tracks/list.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), static_cast<size_t>(track_recipe_count) * 10u);
  lines.resize(static_cast<size_t>(track_recipe_count) * 10u);
  for (size_t i = 0; i < lines.size(); i += 10) {
    EXPECT_TRUE(made_by_recipe(lines[i])) << "list line " << i + 1 << ": " << lines[i];
    for (int k = 4; k <= 7; ++k) {
      const std::string& number = lines[i + k];
      EXPECT_FALSE(number.empty()) << lines[i] << " line " << k + 1;
      EXPECT_EQ(number.find_first_not_of("-0123456789"), std::string::npos)
          << lines[i] << " line " << k + 1 << ": " << number;
    }
    EXPECT_EQ(lines[i + 9], "") << lines[i] << ": no separator line";
    // Lines are read 79 characters at a time, newline included.
    for (int k = 0; k < 10; ++k)
      EXPECT_LT(lines[i + k].size(), 78u) << lines[i] << " line " << k + 1;
  }
}

class EachTrack : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    e_ = find_entry(GetParam());
    ASSERT_NE(e_, nullptr);
    fun_ = load(e_->function_path);
    ASSERT_TRUE(fun_) << IMG_GetError();
    ASSERT_GE(row_of(GetParam()), 1);
  }
  const char* name() const { return e_->name.c_str(); }
  const entry* e_ = nullptr;
  surface_ptr fun_;
};

std::string param_name(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(Pack, EachTrack, ::testing::ValuesIn(recipe_track_names()), param_name);

// The output of a command and its exit status.
int run_command(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TrackPack, TracksOfNoRecipePassTheChecker) {
  // A track drawn by hand and added to the pack: whatever it looks like,
  // trackcheck finds no problem with it, so that every program races it.
  for (const std::string& name : track_names()) {
    if (made_by_recipe(name)) continue;
    std::string out;
    const int status = run_command(
        std::string(RALLOX_BIN_DIR) + "/trackcheck '" + data_dir + "' '" + name + "'", &out);
    EXPECT_EQ(status, 0) << name << ":\n" << out;
  }
}

TEST_P(EachTrack, PictureAndFunctionMapLoadWithTheSameSize) {
  surface_ptr picture = load(e_->image_path);
  ASSERT_TRUE(picture) << IMG_GetError();
  EXPECT_EQ(picture->w, fun_->w);
  EXPECT_EQ(picture->h, fun_->h);
  // The checkpoint table's lists reach x 988 and y 720.
  EXPECT_GE(fun_->w, 1024);
  EXPECT_GE(fun_->h, 768);
}

TEST_P(EachTrack, HasNoWallsAndRoomAroundTheStart) {
  SDL_Surface* f = fun_.get();
  const start_point s = e_->start;
  // 32 cars start stacked on this point; the collision pass pushes a car
  // apart only more than 30 pixels inside the border.
  EXPECT_GE(s.x, 45);
  EXPECT_GE(s.y, 45);
  EXPECT_LE(s.x, f->w - 45);
  EXPECT_LE(s.y, f->h - 45);
  int walls = 0, slow_near_start = 0;
  for (int y = 0; y < f->h; ++y)
    for (int x = 0; x < f->w; ++x) {
      Uint8 r, g, b;
      SDL_GetRGB(getpixel(f, x, y), f->format, &r, &g, &b);
      if (g == 0) ++walls;
      if ((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) <= 20 * 20 && g < 200) ++slow_near_start;
    }
  EXPECT_EQ(walls, 0) << "a car pushed off the road must never get stuck";
  EXPECT_EQ(slow_near_start, 0);
}

TEST_P(EachTrack, UndisturbedDriverLapsCleanly) {
  car c = car_at_start(e_->start);
  driver_state d = driver_on(name(), 0);
  drive_limits lim;
  lim.laps = 20;
  lim.max_ticks = 20 * 8000;
  const drive_result r = drive(name(), fun_.get(), &c, &d, lim, nullptr);
  EXPECT_EQ(r.laps, 20);
  EXPECT_EQ(r.bad_events, 0) << "first lap event other than 1 at tick " << r.first_bad_tick;
  EXPECT_LE(r.max_stall, 100) << "the optimizer ends a run that stalls for more than 100 ticks";
  ASSERT_GE(r.lap_ticks.size(), 5u);
  if (!too_long_to_time(name())) {
    EXPECT_LT(r.lap_ticks[4], 20000) << "the optimizer cannot time five laps";
  }
}

TEST_P(EachTrack, OptimizerTimesTheSameRunFromItsStart) {
  // The optimizer resets next_checkpoint before each run, whatever a run
  // before left there; the track's first five laps are then the same.
  car first = car_at_start(e_->start);
  driver_state d = driver_on(name(), 0);
  drive_limits lim;
  lim.laps = 5;
  lim.max_ticks = 40000;
  const drive_result a = drive(name(), fun_.get(), &first, &d, lim, nullptr);
  car again = car_at_start(e_->start);
  d.next_checkpoint = 0;
  const drive_result b = drive(name(), fun_.get(), &again, &d, lim, nullptr);
  EXPECT_EQ(a.lap_ticks, b.lap_ticks);
}

TEST_P(EachTrack, SecondRaceFromAnyCheckpointIndexStillLaps) {
  // A bot's second race on the same track begins with the index where the
  // first one stopped: the car sets off toward that checkpoint from rest.
  const int n = count_checkpoints(db[row_of(name())].list);
  for (int next = 0; next < n; ++next) {
    car c = car_at_start(e_->start);
    driver_state d = driver_on(name(), next);
    drive_limits lim;
    lim.laps = 3;
    lim.max_ticks = 3 * 8000 + 12000;
    const drive_result r = drive(name(), fun_.get(), &c, &d, lim, nullptr);
    EXPECT_EQ(r.laps, 3) << "from checkpoint index " << next;
  }
}

// Knocks the car about like a race does: with probability 1/frequency the
// driver's keys are replaced by random bits (the bot's random moves), and
// now and then the car is pushed by up to 5 pixels a tick for a few ticks,
// as the collision pass does (never onto a wall, never within 30 pixels of
// the border).
drive_result disturbed_drive(const char* track, SDL_Surface* fun, const start_point& start,
                             int frequency, bool pushes, unsigned seed, int laps, int max_ticks) {
  std::mt19937 rng(seed);
  car c = car_at_start(start);
  driver_state d = driver_on(track, 0);
  drive_result r;
  int push_left = 0, sx = 0, sy = 0;
  while (r.laps < laps && r.ticks < max_ticks) {
    int keys = driver_keys(&d, track, &c, fun);
    if (frequency && rng() % frequency == 0) {
      const int accelerate = rng() % 2, left = rng() % 2, right = rng() % 2, brake = rng() % 2;
      keys = compose_keys(accelerate, brake, left, right);
    }
    move_car(&c, keys, fun);
    if (c.lap_state == 1) ++r.laps;
    c.lap_state = 0;
    if (pushes) {
      if (push_left == 0 && rng() % 300 == 0) {
        push_left = 1 + rng() % 8;
        sx = int(rng() % 11) - 5;
        sy = int(rng() % 11) - 5;
      }
      if (push_left > 0) {
        --push_left;
        const int tx = int(c.x + sx), ty = int(c.y + sy);
        Uint8 red, green, blue;
        SDL_GetRGB(getpixel(fun, std::min(std::max(tx, 0), fun->w - 1),
                            std::min(std::max(ty, 0), fun->h - 1)),
                   fun->format, &red, &green, &blue);
        if (green != 0 && c.x > 30 && c.x < fun->w - 30 && c.y > 30 && c.y < fun->h - 30) {
          c.x += sx;
          c.y += sy;
        }
      }
    }
    ++r.ticks;
  }
  return r;
}

TEST_P(EachTrack, RandomKeysAndPushesDoNotTrapTheCar) {
  struct knock {
    int frequency;
    bool pushes;
  };
  const knock knocks[] = {{100, false}, {20, false}, {0, true}, {50, true}, {8, true}};
  unsigned seed = 1;
  for (const knock& k : knocks)
    for (int run = 0; run < 2; ++run, ++seed) {
      const drive_result r =
          disturbed_drive(name(), fun_.get(), e_->start, k.frequency, k.pushes, seed, 3, 60000);
      EXPECT_EQ(r.laps, 3) << "random keys 1/" << k.frequency << (k.pushes ? " with pushes" : "")
                           << ", seed " << seed;
    }
}

// Counts the "collision" messages that the pass sends.
bool count_collision(void* context, const uint8_t* data, size_t length, const IPaddress&) {
  if (length > 10 && std::memcmp(data, "collision", 10) == 0) ++*static_cast<long*>(context);
  return true;
}

// The server places all 32 cars on the start point; with collisions on its
// collision pass pushes them apart. Every car, each with its own driver,
// must get away and complete the laps of a race.
TEST_P(EachTrack, StackOf32CarsWithCollisionsAllLap) {
  static server_state s;
  init_server_state(&s);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(data_dir.c_str()), 0);
  rallox_generate_cars(&s);  // reads sprites/carA.png
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(car_masks_ready(&s));
  s.packet = SDLNet_AllocPacket(1024);
  ASSERT_NE(s.packet, nullptr);
  long collisions = 0;
  s.io.send = count_collision;
  s.io.context = &collisions;
  s.fun = fun_.get();
  s.col = 1;
  std::vector<driver_state> drivers;
  for (int i = 0; i < max_clients; ++i) {
    client& c = s.clients[i];
    c.active = 1;
    c.address.host = 0x0100007f;
    c.address.port = uint16_t(4000 + i);
    c.car = car_at_start(e_->start);
    c.car.color = i % 16;
    c.raced = 1;  // players under way: their keys are replayed
    drivers.push_back(driver_on(name(), 0));
  }
  const int race_laps = 3;
  std::vector<int> laps(max_clients, 0);
  const int limit = 60000;
  int ticks = 0;
  for (; ticks < limit && *std::min_element(laps.begin(), laps.end()) < race_laps; ++ticks) {
    for (int i = 0; i < max_clients; ++i) {
      car& c = s.clients[i].car;
      move_car(&c, driver_keys(&drivers[i], name(), &c, fun_.get()), fun_.get());
      if (c.lap_state == 1) ++laps[i];
      c.lap_state = 0;
    }
    collision_pass(&s);
    // The first pass pushes the stack apart: every car but at most a few
    // whose pushes cancel out.
    if (ticks == 0) {
      EXPECT_GE(collisions, max_clients - 4);
    }
    ++s.tick;
  }
  for (int i = 0; i < max_clients; ++i) EXPECT_GE(laps[i], race_laps) << "car " << i;
  EXPECT_GE(collisions, 10 * max_clients);
  for (SDL_Surface*& m : s.cars) {
    if (m) SDL_FreeSurface(m);
    m = nullptr;
  }
  SDLNet_FreePacket(s.packet);
  s.packet = nullptr;
  s.fun = nullptr;
}

TEST(Viewer, DrawsTheDriveAndReportsItsLaps) {
  const entry* e = find_entry("first");
  ASSERT_NE(e, nullptr);
  surface_ptr fun = load(e->function_path), picture = load(e->image_path),
              font = load("sprites/font.png");
  ASSERT_TRUE(fun && picture && font);
  view_options options;
  options.laps = 2;
  std::string report;
  const image img =
      render_view("first", e->start, picture.get(), fun.get(), font.get(), options, &report);
  EXPECT_EQ(img.w, fun->w);
  EXPECT_EQ(img.h, fun->h);
  EXPECT_NE(report.find("lap 1 in "), std::string::npos) << report;
  EXPECT_NE(report.find("2 laps in "), std::string::npos) << report;
  EXPECT_EQ(report.find("skipped"), std::string::npos) << report;
  // A second race begins at checkpoint 3: the report says where.
  options.next_checkpoint = 3;
  render_view("first", e->start, picture.get(), fun.get(), font.get(), options, &report);
  EXPECT_NE(report.find("next checkpoint 3"), std::string::npos) << report;
}

TEST(Sprites, CarHasZeroEmptyPixelsAndPointsTowardSmallerX) {
  surface_ptr car_image = load("sprites/carA.png");
  ASSERT_TRUE(car_image) << IMG_GetError();
  SDL_Surface* s = car_image.get();
  EXPECT_EQ(s->w, 30);
  EXPECT_EQ(s->h, 30);
  int filled = 0, min_x = s->w, max_x = -1, min_y = s->h, max_y = -1;
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) {
      const uint32_t raw = getpixel(s, x, y);
      Uint8 r, g, b, a;
      SDL_GetRGBA(raw, s->format, &r, &g, &b, &a);
      if (a == 0) {
        // The server's masks copy raw values: an empty pixel must be 0.
        EXPECT_EQ(raw, 0u) << x << "," << y;
        continue;
      }
      EXPECT_NE(raw, 0u);
      ++filled;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  EXPECT_GT(filled, 200);
  // Longer along x than across; row 0 and column 0 never reach a mask.
  EXPECT_GT(max_x - min_x, max_y - min_y);
  EXPECT_GE(min_x, 1);
  EXPECT_GE(min_y, 1);
  // The front (smaller x) carries the headlights: light yellow pixels.
  int lights_front = 0, lights_back = 0;
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) {
      Uint8 r, g, b, a;
      SDL_GetRGBA(getpixel(s, x, y), s->format, &r, &g, &b, &a);
      if (a && r > 230 && g > 230 && b < 200) (x < 15 ? lights_front : lights_back)++;
    }
  EXPECT_GT(lights_front, 0);
  EXPECT_EQ(lights_back, 0);
}

TEST(Sprites, OneCarPerColourIndexOfTheSameShape) {
  surface_ptr first = load("sprites/carA.png");
  ASSERT_TRUE(first) << IMG_GetError();
  auto opaque = [](SDL_Surface* s, int x, int y) {
    Uint8 r, g, b, a;
    SDL_GetRGBA(getpixel(s, x, y), s->format, &r, &g, &b, &a);
    return a != 0;
  };
  std::set<uint32_t> bodies;
  for (char letter = 'A'; letter <= 'P'; ++letter) {
    SCOPED_TRACE(letter);
    surface_ptr car_image = load(std::string("sprites/car") + letter + ".png");
    ASSERT_TRUE(car_image) << IMG_GetError();
    SDL_Surface* s = car_image.get();
    ASSERT_EQ(s->w, 30);
    ASSERT_EQ(s->h, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x) {
        ASSERT_EQ(opaque(s, x, y), opaque(first.get(), x, y)) << x << "," << y;
        if (!opaque(s, x, y)) {
          ASSERT_EQ(getpixel(s, x, y), 0u);
        }
      }
    // The middle of the bonnet shows the body colour.
    Uint8 r, g, b, a;
    SDL_GetRGBA(getpixel(s, 6, 11), s->format, &r, &g, &b, &a);
    bodies.insert(uint32_t(r) << 16 | uint32_t(g) << 8 | b);
  }
  EXPECT_EQ(bodies.size(), 16u) << "two colour indexes share a body colour";
}

TEST(Sprites, LightsLieOnTheRearOfTheCar) {
  surface_ptr car_image = load("sprites/carA.png");
  ASSERT_TRUE(car_image);
  for (const char* name : {"sprites/brake.png", "sprites/reverse.png"}) {
    SCOPED_TRACE(name);
    surface_ptr lights = load(name);
    ASSERT_TRUE(lights) << IMG_GetError();
    SDL_Surface* s = lights.get();
    ASSERT_EQ(s->w, 30);
    ASSERT_EQ(s->h, 30);
    int lit = 0, on_body = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x) {
        Uint8 r, g, b, a;
        SDL_GetRGBA(getpixel(s, x, y), s->format, &r, &g, &b, &a);
        if (a == 0) continue;
        ++lit;
        EXPECT_GE(x, 25) << "a lamp away from the rear at " << x << "," << y;
        Uint8 cr, cg, cb, ca;
        SDL_GetRGBA(getpixel(car_image.get(), x, y), car_image->format, &cr, &cg, &cb, &ca);
        on_body += a == 255 && ca != 0;
      }
    EXPECT_GT(lit, 0);
    EXPECT_GT(on_body, 0) << "the lit lamps do not cover the car";
  }
}

TEST(Sprites, FontIsAGridOfDistinctGlyphsForPrintableAscii) {
  surface_ptr font = load("sprites/font.png");
  ASSERT_TRUE(font) << IMG_GetError();
  SDL_Surface* s = font.get();
  ASSERT_EQ(s->w, 160);
  ASSERT_EQ(s->h, 190);
  auto cell = [&](int code) {
    std::string bits;
    const int cx = ((code - 32) % 16) * 10, cy = ((code - 32) / 16) * 19;
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 10; ++x) {
        Uint8 r, g, b, a;
        SDL_GetRGBA(getpixel(s, cx + x, cy + y), s->format, &r, &g, &b, &a);
        bits += a == 0 ? '.' : (r > 128 ? '#' : 's');
      }
    return bits;
  };
  EXPECT_EQ(cell(32).find_first_not_of('.'), std::string::npos) << "space is blank";
  std::set<std::string> seen;
  for (int code = 33; code <= 126; ++code) {
    const std::string bits = cell(code);
    EXPECT_NE(bits.find('#'), std::string::npos) << "no ink for " << char(code);
    EXPECT_TRUE(seen.insert(bits).second) << "glyph of " << char(code) << " drawn twice";
  }
  // Transparent pixels are 0 in every channel.
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) {
      const uint32_t raw = getpixel(s, x, y);
      Uint8 r, g, b, a;
      SDL_GetRGBA(raw, s->format, &r, &g, &b, &a);
      if (a == 0) {
        EXPECT_EQ(raw, 0u);
      }
    }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> files_under(const std::string& dir, const std::string& sub) {
  std::vector<std::string> found;
  DIR* d = opendir((dir + "/" + sub).c_str());
  if (!d) return found;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') found.push_back(sub + "/" + e->d_name);
  closedir(d);
  return found;
}

void write_whole(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder under /tmp, removed with what it holds.
struct temp_folder {
  std::string path;
  temp_folder() {
    char dir_template[] = "/tmp/rallox-tracks-XXXXXX";
    const char* made = mkdtemp(dir_template);
    if (made) path = made;
  }
  ~temp_folder() {
    for (const char* sub : {"tracks", "sprites"}) {
      for (const std::string& f : files_under(path, sub)) std::remove((path + "/" + f).c_str());
      rmdir((path + "/" + sub).c_str());
    }
    rmdir(path.c_str());
  }
};

// The files a pack folder may hold: the track maker's, the pictures of
// the tracks of no recipe its list names, and the bots' rows.
std::vector<std::string> allowed_files(const std::string& dir) {
  std::vector<std::string> names, allowed = pack_files();
  entries_of_no_recipe(read_file(dir + "/tracks/list.txt"), &names);
  for (const std::string& name : names) {
    allowed.push_back("tracks/" + name + ".png");
    allowed.push_back("tracks/" + name + "_function.png");
  }
  allowed.push_back("tracks/checkpoints.txt");
  return allowed;
}

std::vector<std::string> unexpected_files(const std::string& dir) {
  std::vector<std::string> found = files_under(dir, "tracks"), unexpected;
  const std::vector<std::string> sprites = files_under(dir, "sprites");
  found.insert(found.end(), sprites.begin(), sprites.end());
  const std::vector<std::string> allowed = allowed_files(dir);
  for (const std::string& f : found)
    if (std::find(allowed.begin(), allowed.end(), f) == allowed.end()) unexpected.push_back(f);
  return unexpected;
}

TEST(TrackMaker, RebuildsTheCommittedPackByteForByte) {
  // Made again over the committed list, as `--target data` makes it in
  // data/: the recipes' files byte for byte, and the list with the
  // entries of tracks drawn by hand kept after them.
  temp_folder out;
  ASSERT_FALSE(out.path.empty());
  ASSERT_EQ(mkdir((out.path + "/tracks").c_str(), 0755), 0);
  write_whole(out.path + "/tracks/list.txt", read_file(data_dir + "/tracks/list.txt"));
  std::vector<track_build> builds;
  std::string error;
  ASSERT_TRUE(write_pack(out.path, {}, &builds, &error)) << error;

  EXPECT_EQ(unexpected_files(data_dir), std::vector<std::string>{})
      << "data/ holds other files than the track maker writes and its list names";
  for (const std::string& f : pack_files())
    EXPECT_TRUE(read_file(out.path + "/" + f) == read_file(data_dir + "/" + f))
        << f << " differs: run `cmake --build <build> --target data` and commit data/";
}

TEST(TrackMaker, KeepsTheTracksItDidNotMake) {
  // A folder where a track maker drew two tracks of their own (the last
  // entry without its separator and newline), stored rows, and left an
  // old entry of a recipe track: a trial rebuild of that track.
  temp_folder dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(mkdir((dir.path + "/tracks").c_str(), 0755), 0);
  const std::string oval = "oval\nOval\nBy hand\nEasy\n320\n75\n0\n0\nRound\n\n";
  const std::string old_first = "first\nFirst\nold\nEasy\n1\n2\n3\n4\nold\n\n";
  const std::string square = "square\nSquare\nBy hand\nHard\n50\n60\n90\n0\nCorners";
  write_whole(dir.path + "/tracks/list.txt", oval + old_first + square);
  const std::vector<std::string> own = {"tracks/oval.png", "tracks/oval_function.png",
                                        "tracks/square.png", "tracks/square_function.png",
                                        "tracks/checkpoints.txt"};
  for (const std::string& f : own) write_whole(dir.path + "/" + f, "drawn by hand: " + f);

  std::vector<track_build> builds;
  std::string error;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(write_pack(dir.path, {"first"}, &builds, &error)) << error;
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(read_file(dir.path + "/tracks/list.txt"),
              list_entry(builds[0]) + oval + square + "\n");
    for (const std::string& f : own)
      EXPECT_EQ(read_file(dir.path + "/" + f), "drawn by hand: " + f);
    EXPECT_EQ(unexpected_files(dir.path), std::vector<std::string>{});
  }
  // What the pack's rule refuses: a file no entry names.
  write_whole(dir.path + "/tracks/stray.png", "");
  EXPECT_EQ(unexpected_files(dir.path), std::vector<std::string>{"tracks/stray.png"});
}

}  // namespace
