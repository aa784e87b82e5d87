// The client's frames under SDL's dummy video driver, drawn from the game's
// own data/ and compared with reference pictures kept beside this file
// (client_fixture.h says how to write them again).
#include "client/draw.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/sprites.h"
#include "core/angle.h"
#include "core/sdl.h"
#include "tests/client/client_fixture.h"
#include "tests/support/support.h"

namespace {

const std::string data_dir = std::string(RALLOX_SOURCE_DIR) + "/data";

class Frames : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    screen = SDL_SetVideoMode(screen_width, screen_height, 32, SDL_SWSURFACE);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    ASSERT_EQ(chdir(data_dir.c_str()), 0);
    ASSERT_TRUE(make_display_kit(&kit, stderr));
    SDL_Surface* loaded = IMG_Load("tracks/first.png");
    ASSERT_NE(loaded, nullptr) << IMG_GetError();
    picture = SDL_DisplayFormat(loaded);
    SDL_FreeSurface(loaded);
  }
  static void TearDownTestSuite() {
    free_display_kit(&kit);
    if (picture) SDL_FreeSurface(picture);
    SDL_Quit();
  }

  static SDL_Surface* screen;
  static SDL_Surface* picture;
  static display_kit kit;
};

SDL_Surface* Frames::screen = nullptr;
SDL_Surface* Frames::picture = nullptr;
display_kit Frames::kit;

// 32 cars: the player's own, and 31 others of every colour, at headings all
// round, braking, reversing or both, some touching, two half off the screen.
client_view race_view(SDL_Surface* picture) {
  client_view v{};
  v.mode = view_race;
  v.picture = picture;
  v.title = "First";
  v.own = {440, 242, 179 * pi / 180, 3, false, false};
  v.own_shown = true;
  for (int i = 0; i < max_other_cars; ++i) {
    car_view& c = v.others[i];
    c.x = 120 + (i % 8) * 110;
    c.y = 380 + (i / 8) * 80;
    c.angle = i * 2 * pi / 31;
    c.colour = i % 16;
    c.braking = i % 3 == 1;
    c.reversing = i % 4 == 2;
  }
  v.others[29] = {5, 700, 1.0, 7, true, false};
  v.others[30] = {1020, 30, 4.0, 8, false, true};
  v.other_count = max_other_cars;
  v.laps = 2;
  v.race_ms = 83450;
  v.last_lap_ms = 41230;
  v.best_lap_ms = 40870;
  v.split_shown = true;
  v.split_ms = 360;
  v.position = 3;
  v.field_size = 32;
  v.help = true;
  return v;
}

TEST_F(Frames, RaceWithThirtyTwoCarsAndTheHeadUpLineWithLapTimesAndPosition) {
  const client_view v = race_view(picture);
  draw_frame(screen, &kit, &v);
  expect_matches_reference(screen, "race.png");
}

TEST_F(Frames, RankingOverTheRace) {
  client_view v = race_view(picture);
  v.mode = view_ranking;
  const char* names[] = {"\"Checkpoint\" bot(0)", "anna", "\"Checkpoint\" bot(1000)",
                         "a name of seventy-nine characters is cut where the panel ends here!!"};
  const int laps[] = {3, 2, 2, 1};
  for (int i = 0; i < 4; ++i) {
    std::snprintf(v.ranking[i].name, sizeof v.ranking[i].name, "%s", names[i]);
    v.ranking[i].laps = laps[i];
    v.ranking[i].colour = i * 5;
  }
  v.ranking[1].own = true;
  v.own_time_ms = 81230;
  v.ranking_count = 4;
  draw_frame(screen, &kit, &v);
  expect_matches_reference(screen, "ranking.png");
}

TEST_F(Frames, CountdownAndTheSilentServer) {
  client_view v = race_view(picture);
  v.mode = view_countdown;
  v.other_count = 0;
  v.race_ms = 0;
  v.laps = 0;
  v.last_lap_ms = v.best_lap_ms = 0;
  v.split_shown = false;
  v.position = 0;
  v.notice = "Escape again leaves the race";
  v.countdown = 3;
  v.driver = true;
  draw_frame(screen, &kit, &v);
  expect_matches_reference(screen, "countdown.png");

  v.mode = view_silent;
  v.message = "The server is not answering";
  v.detail = "No answer from race.example port 3600";
  v.keys = "Return connects again, Escape goes back to the start screen";
  draw_frame(screen, &kit, &v);
  expect_matches_reference(screen, "silent.png");
}

// A track picture of 1600 x 1200: the first track's picture tiled, with a
// dark grid every 100 pixels, so that the part shown can be told.
SDL_Surface* big_picture(SDL_Surface* screen, SDL_Surface* tile) {
  SDL_Surface* p = SDL_CreateRGBSurface(SDL_SWSURFACE, 1600, 1200, 32, screen->format->Rmask,
                                        screen->format->Gmask, screen->format->Bmask, 0);
  for (int y = 0; y < p->h; y += tile->h)
    for (int x = 0; x < p->w; x += tile->w) {
      SDL_Rect at{static_cast<Sint16>(x), static_cast<Sint16>(y), 0, 0};
      SDL_BlitSurface(tile, nullptr, p, &at);
    }
  const Uint32 grid = SDL_MapRGB(p->format, 30, 30, 60);
  for (int k = 0; k < 16; ++k) {
    SDL_Rect column{static_cast<Sint16>(k * 100), 0, 2, 1200};
    SDL_FillRect(p, &column, grid);
  }
  for (int k = 0; k < 12; ++k) {
    SDL_Rect row{0, static_cast<Sint16>(k * 100), 1600, 2};
    SDL_FillRect(p, &row, grid);
  }
  return p;
}

TEST_F(Frames, ALargeTrackFollowsTheCarToItsFarCornerWithTheMap) {
  SDL_Surface* big = big_picture(screen, picture);
  SDL_Surface* map = make_minimap(big);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->w, 200);
  EXPECT_EQ(map->h, 150);
  client_view v = race_view(big);
  v.minimap = map;
  v.own = {1495, 1130, 0.3, 12, false, false};
  v.other_count = 3;
  v.others[0] = {1400, 1100, 0.2, 3, false, false};
  v.others[1] = {300, 200, 2.0, 5, false, false};
  v.others[2] = {1560, 900, 4.0, 7, true, false};
  // Heading toward smaller x: the look-ahead is to the left.
  place_camera(v.own.x, v.own.y, -150, 0, big->w, big->h, &v.view_x, &v.view_y);
  EXPECT_EQ(v.view_x, 1600 - 1024);
  EXPECT_EQ(v.view_y, 1200 - 768);
  draw_frame(screen, &kit, &v);
  expect_matches_reference(screen, "large_track.png");
  SDL_FreeSurface(map);
  SDL_FreeSurface(big);
}

TEST(Camera, FollowsTheLookAheadInsideThePictureAndCentresSmallOnes) {
  struct {
    double x, y, ahead_x, ahead_y;
    int w, h, view_x, view_y;
  } cases[] = {
      {800, 600, 0, 0, 1600, 1200, 800 - 512, 600 - 384},      // the car in the middle
      {800, 600, -100, 50, 1600, 1200, 700 - 512, 650 - 384},  // looking ahead
      {10, 20, 0, 0, 1600, 1200, 0, 0},                        // the near corner
      {1590, 1190, 0, 0, 1600, 1200, 576, 432},                // the far corner
      {1590, 1190, 180, 180, 4096, 4096, 1770 - 512, 1370 - 384},
      {100, 100, 0, 0, 1024, 768, 0, 0},               // the screen's size
      {100, 100, 50, 0, 800, 600, -112, -84},          // smaller: centred
      {2000, 100, 0, 0, 4000, 500, 2000 - 512, -134},  // wide and low
  };
  for (const auto& k : cases) {
    int vx = -1, vy = -1;
    place_camera(k.x, k.y, k.ahead_x, k.ahead_y, k.w, k.h, &vx, &vy);
    EXPECT_EQ(vx, k.view_x) << k.x << "," << k.y << " on " << k.w << "x" << k.h;
    EXPECT_EQ(vy, k.view_y) << k.x << "," << k.y << " on " << k.w << "x" << k.h;
  }
  SDL_Surface* small =
      SDL_CreateRGBSurface(SDL_SWSURFACE, 1024, 768, 32, 0xff0000, 0xff00, 0xff, 0);
  EXPECT_EQ(make_minimap(small), nullptr) << "a track that fits has no map";
  SDL_FreeSurface(small);
}

TEST(HeadUp, LineNamesTrackLapsTimesAndPosition) {
  struct {
    uint32_t last, best;
    bool split;
    int32_t split_ms;
    int position, others;
    bool driver;
    const char* line;
  } cases[] = {
      {0, 0, false, 0, 0, 1, false, "Bio   laps 3   12:34.32   1 other player"},
      {0, 0, false, 0, 0, 31, true,
       "Bio   laps 3   12:34.32   31 other players   F1: driver drives"},
      {41200, 40900, false, 0, 2, 5, false,
       "Bio   laps 3   12:34.32   last 0:41.20   best 0:40.90   position 2 of 6"},
      {40900, 40900, true, -310, 1, 5, false,
       "Bio   laps 3   12:34.32   last 0:40.90   best 0:40.90 (-0.31)   position 1 of 6"},
      {61250, 40900, true, 20350, 0, 2, false,
       "Bio   laps 3   12:34.32   last 1:01.25   best 0:40.90 (+20.35)   2 other players"},
  };
  for (const auto& c : cases) {
    client_view v{};
    v.title = "Bio";
    v.laps = 3;
    v.race_ms = 754321;
    v.last_lap_ms = c.last;
    v.best_lap_ms = c.best;
    v.split_shown = c.split;
    v.split_ms = c.split_ms;
    v.position = c.position;
    v.field_size = c.others + 1;
    v.other_count = c.others;
    v.driver = c.driver;
    char line[160];
    format_head_up(&v, line, sizeof line);
    EXPECT_STREQ(line, c.line);
  }
}

TEST(Ranking, LinesNameLapsAndTheOwnTime) {
  client_view v{};
  v.ranking[0] = {"bob", 3, 2, false};
  v.ranking[1] = {"anna", 1, 9, true};
  v.ranking[2] = {"a name longer than the column is cut", 0, 4, false};
  v.own_time_ms = 62070;
  char line[112];
  format_ranking_line(&v, 0, line, sizeof line);
  EXPECT_STREQ(line, " 1. bob                        3 laps  ");
  format_ranking_line(&v, 1, line, sizeof line);
  EXPECT_STREQ(line, " 2. anna                       1 lap   you, 1:02.07");
  format_ranking_line(&v, 2, line, sizeof line);
  EXPECT_STREQ(line, " 3. a name longer than the c   0 laps  ");
}

TEST(SpriteAngles, NearestEntryOfTheTable) {
  struct {
    double angle;
    int index;
  } cases[] = {
      {0, 0},
      {2 * pi, 0},
      {pi, 128},
      {pi / 2, 64},
      {0.49 * 2 * pi / 256, 0},
      {0.51 * 2 * pi / 256, 1},
      {2 * pi - 0.4 * 2 * pi / 256, 0},
      {-pi / 2, 192},
      {6283 / 1000.0, 0},
      {5 * pi, 128},
  };
  for (const auto& c : cases) EXPECT_EQ(sprite_angle_index(c.angle), c.index) << c.angle;
}

// Where the light yellow headlight pixels of the turned car lie, relative
// to the centre of the turned square.
void headlights(SDL_Surface* turned, double* mean_x, double* mean_y) {
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < turned->h; ++y)
    for (int x = 0; x < turned->w; ++x) {
      Uint8 r, g, b, a;
      SDL_GetRGBA(getpixel(turned, x, y), turned->format, &r, &g, &b, &a);
      if (a > 200 && r > 230 && g > 220 && b < 200) {
        sx += x + 0.5 - turned_size / 2.0;
        sy += y + 0.5 - turned_size / 2.0;
        ++n;
      }
    }
  ASSERT_GT(n, 0);
  *mean_x = sx / n;
  *mean_y = sy / n;
}

TEST(SpriteAngles, TurnedCarFacesTheWayItMoves) {
  ASSERT_EQ(chdir(data_dir.c_str()), 0);
  SDL_Surface* picture = IMG_Load("sprites/carA.png");
  ASSERT_NE(picture, nullptr);
  // Heading 0 copies the picture into the middle of the square.
  SDL_Surface* straight = turn_sprite(picture, 0);
  ASSERT_NE(straight, nullptr);
  const int border = (turned_size - picture->w) / 2;
  for (int y = 0; y < picture->h; ++y)
    for (int x = 0; x < picture->w; ++x) {
      Uint8 r, g, b, a, r2, g2, b2, a2;
      SDL_GetRGBA(getpixel(picture, x, y), picture->format, &r, &g, &b, &a);
      SDL_GetRGBA(getpixel(straight, x + border, y + border), straight->format, &r2, &g2, &b2, &a2);
      ASSERT_EQ(a, a2) << x << "," << y;
      if (a) {
        ASSERT_TRUE(r == r2 && g == g2 && b == b2) << x << "," << y;
      }
    }
  SDL_FreeSurface(straight);
  // A car at angle a moves by (-cos a, -sin a) per unit of speed: its
  // headlights must lie that way from its centre.
  for (double angle : {0.0, pi / 2, pi, 3 * pi / 2, 0.7, 4.0}) {
    SDL_Surface* turned = turn_sprite(picture, angle);
    double mx = 0, my = 0;
    headlights(turned, &mx, &my);
    const double along = -(mx * std::cos(angle) + my * std::sin(angle));
    EXPECT_GT(along, 9) << angle;
    SDL_FreeSurface(turned);
  }
  SDL_FreeSurface(picture);
}

}  // namespace
