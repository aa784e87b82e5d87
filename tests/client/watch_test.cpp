// Watching a record in the client: a race of three bots on the game's first
// track, on the simulated network with collisions on, recorded by the
// server into a folder of its own; then watched under SDL's dummy video
// driver, drawn at a chosen tick against a reference picture, paused,
// faster, a tick at a time, from the start of a lap, following each car in
// turn, and to its end, where the ranking and the lap times are those of
// the server's results.
#include "client/watch.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_net.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bot/bot.h"
#include "client/client.h"
#include "client/ghost.h"
#include "record/results.h"
#include "replay/replay.h"
#include "server/server.h"
#include "tests/client/client_fixture.h"
#include "tests/client/recorded_server.h"
#include "tests/support/simnet.h"
#include "tests/support/support.h"
#include "trackview/paths.h"

namespace {

const std::string data_dir = std::string(RALLOX_SOURCE_DIR) + "/data";
constexpr int bot_count = 3;

client_state c;  // static: large
watch_state w;
record_file recorded;
results_read results;
std::string recorded_path;

// A race of three bots, two laps, joined from its countdown: the second race
// the server records (the bots join the first under way). Returns the
// record's path.
std::string record_a_race(const std::string& folder) {
  test_support::sim_network net(5);
  recorded_server server(&net, "watched", 2, 1);
  server_state* s = server.state();
  s->col = 1;
  rallox_generate_cars(s);
  // Both races on the first track.
  if (!server.open("first", folder)) return "";
  static bot_state bots[bot_count];
  for (int i = 0; i < bot_count; ++i) {
    bot_state* b = &bots[i];
    bot_state_init(b);
    std::snprintf(b->config.pseudo, sizeof b->config.pseudo, "bot %c", 'a' + i);
    b->config.color = 3 + 4 * i;
    server.join(&b->player, static_cast<uint16_t>(5001 + i), b->config.pseudo,
                static_cast<uint16_t>(b->config.color));
  }
  server.race(2);
  for (bot_state& b : bots) release_joined(&b.player);
  const std::vector<std::string> names = record_names(folder);
  return names.size() == 2 ? folder + "/" + names[1] : "";
}

class Watch : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    ASSERT_EQ(chdir(data_dir.c_str()), 0);
    client_state_init(&c);
    c.screen = SDL_SetVideoMode(screen_width, screen_height, 32, SDL_SWSURFACE);
    ASSERT_NE(c.screen, nullptr);
    ASSERT_TRUE(client_load(&c));
    folder = new test_support::fixture_dir;
    const std::string path = record_a_race(folder->path());
    ASSERT_NE(path, "");
    recorded_path = path;
    recorded = read_record(path);
    ASSERT_EQ(recorded.status, record_complete) << recorded.problem;
    ASSERT_EQ(recorded.head.slot_count, bot_count);
    std::string error;
    results = read_results(folder->file(results_file_name), &error);
    ASSERT_EQ(results.races.size(), 2u) << error;
  }
  static void TearDownTestSuite() {
    client_close(&c);
    delete folder;
    SDLNet_Quit();
    SDL_Quit();
  }
  void SetUp() override {
    std::string problem;
    ASSERT_TRUE(watch_open(&w, &recorded, c.ring, &problem)) << problem;
  }
  void TearDown() override { watch_close(&w); }

  static client_view view() {
    static client_view v;
    watch_build_view(&w, &c, &v);
    return v;
  }
  static int race_tick() { return static_cast<int>(watch_tick(&w) - recorded.head.start_tick); }
  static test_support::fixture_dir* folder;
};

test_support::fixture_dir* Watch::folder = nullptr;

TEST_F(Watch, AChosenTickIsDrawnAsTheRaceHadIt) {
  EXPECT_EQ(view().mode, view_countdown);
  EXPECT_EQ(view().countdown, 5);
  while (race_tick() < 600) watch_step_tick(&w);
  const client_view v = view();
  ASSERT_EQ(v.mode, view_race);
  EXPECT_EQ(v.other_count, bot_count - 1);
  EXPECT_TRUE(v.own_shown);
  EXPECT_EQ(v.race_ms, 600 * tick_ms);
  EXPECT_GE(v.position, 1);
  EXPECT_EQ(v.field_size, bot_count);
  draw_frame(c.screen, &c.kit, &v);
  expect_matches_reference(c.screen, "watch.png");
}

TEST_F(Watch, TabFollowsEachCarInTurn) {
  while (race_tick() < 100) watch_step_tick(&w);
  std::vector<int> followed;
  for (int k = 0; k < bot_count + 1; ++k) {
    followed.push_back(w.followed);
    const client_view v = view();
    const car& own = w.cars[w.followed].c;
    EXPECT_EQ(v.own.x, static_cast<int>(own.x));
    EXPECT_EQ(v.own.colour, 3 + 4 * w.followed);
    EXPECT_NE(std::string(v.notice).find(std::string("bot ") + char('a' + w.followed)),
              std::string::npos)
        << v.notice;
    watch_next_car(&w);
  }
  EXPECT_EQ(followed, (std::vector<int>{0, 1, 2, 0}));
}

TEST_F(Watch, PausedSlowerFasterAndATickAtATime) {
  while (race_tick() < 1) watch_step_tick(&w);
  w.paused = true;
  watch_advance(&w, 700);
  EXPECT_EQ(race_tick(), 1);
  watch_step_tick(&w);
  EXPECT_EQ(race_tick(), 2);
  w.paused = false;
  // 700 ms at each speed: 100 ticks at the normal one.
  struct {
    int change, ticks;
  } cases[] = {{0, 100}, {1, 200}, {1, 400}, {-3, 50}};
  for (const auto& k : cases) {
    watch_change_speed(&w, k.change);
    const int before = race_tick();
    watch_advance(&w, 700);
    EXPECT_NEAR(race_tick() - before, k.ticks, 1) << watch_speeds[w.speed];
  }
  watch_change_speed(&w, -10);
  EXPECT_EQ(w.speed, 0);
  watch_change_speed(&w, 20);
  EXPECT_EQ(w.speed, watch_speed_count - 1);
}

TEST_F(Watch, AJumpToALapStartsWhereTheCarBeganIt) {
  watch_next_car(&w);  // the second car
  ASSERT_EQ(w.followed, 1);
  ASSERT_TRUE(watch_jump_to_lap(&w, 2));
  EXPECT_EQ(w.followed, 1);
  EXPECT_EQ(w.cars[1].c.laps, 1);
  const int lap_two = race_tick();
  EXPECT_GT(lap_two, 500);
  EXPECT_EQ(view().laps, 1);
  EXPECT_GT(view().last_lap_ms, 0u);
  // Back to the first: the race's first tick.
  ASSERT_TRUE(watch_jump_to_lap(&w, 1));
  EXPECT_EQ(race_tick(), 1);
  EXPECT_EQ(w.cars[1].c.laps, 0);
  // Once more to the second, from the start again: the same tick.
  ASSERT_TRUE(watch_jump_to_lap(&w, 2));
  EXPECT_EQ(race_tick(), lap_two);
  // A lap nobody began: the race's end.
  ASSERT_TRUE(watch_jump_to_lap(&w, 9));
  EXPECT_EQ(view().mode, view_ranking);
}

TEST_F(Watch, TheEndShowsTheRankingAndTheLapTimesOfTheResults) {
  w.speed = watch_speed_count - 1;
  for (int n = 0; n < 10000 && !w.finished; ++n) watch_advance(&w, 100);
  ASSERT_TRUE(w.finished);
  const race_result& r = results.races[1];
  for (int slot = 0; slot < bot_count; ++slot) {
    SCOPED_TRACE(slot);
    w.followed = (slot + bot_count - 1) % bot_count;
    watch_next_car(&w);
    ASSERT_EQ(w.followed, slot);
    const client_view v = view();
    ASSERT_EQ(v.mode, view_ranking);
    ASSERT_EQ(v.ranking_count, bot_count);
    const result_player& p = r.players[static_cast<size_t>(slot)];
    EXPECT_EQ(p.name, std::string("bot ") + char('a' + slot));
    ASSERT_GE(p.rank, 1);
    const ranking_line& line = v.ranking[p.rank - 1];
    EXPECT_EQ(line.name, p.name);
    EXPECT_EQ(line.laps, p.laps);
    EXPECT_EQ(line.colour, p.color);
    EXPECT_TRUE(line.own);
    EXPECT_EQ(v.laps, p.laps);
    EXPECT_EQ(v.position, p.rank);
    EXPECT_EQ(static_cast<int64_t>(v.best_lap_ms), p.best_lap_ms);
    EXPECT_EQ(static_cast<int64_t>(v.own_time_ms), p.race_time_ms);
  }
}

// The best lap of the record as a ghost: the results' best lap and its
// holder, and at every tick of that lap the ghost is where the watched car
// was at the same time of its lap.
TEST_F(Watch, TheRecordsBestLapIsAGhostWhereItsCarWas) {
  ghost_lap g;
  std::string error;
  ASSERT_TRUE(ghost_from_record(recorded, c.ring, &g, &error)) << error;
  const result_player* holder = nullptr;
  int slot = -1;
  const race_result& r = results.races[1];
  for (size_t i = 0; i < r.players.size(); ++i) {
    const result_player& p = r.players[i];
    if (p.best_lap_ms > 0 && (holder == nullptr || p.best_lap_ms < holder->best_lap_ms)) {
      holder = &p;
      slot = static_cast<int>(i);
    }
  }
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(static_cast<int64_t>(g.ticks) * tick_ms, holder->best_lap_ms);
  EXPECT_EQ(g.name, holder->name);
  EXPECT_EQ(g.colour, holder->color);
  EXPECT_EQ(g.track, "first");
  ASSERT_EQ(g.frames.size(), static_cast<size_t>(g.ticks) + 1);

  // Which of its laps it was, and the car along it.
  w.followed = slot;
  int compared = 0;
  for (int lap = 1; lap <= 2 && compared == 0; ++lap) {
    ASSERT_TRUE(watch_jump_to_lap(&w, lap));
    const server_state* s = replay_server(w.run);
    const int32_t from =
        lap == 1 ? recorded.head.slots[slot].car_tick : s->recording->last_lap[slot];
    std::vector<std::pair<int32_t, car>> along;
    while (!w.finished && w.cars[slot].c.laps < lap) {
      along.emplace_back(s->clients[slot].car_tick, s->clients[slot].car);
      watch_step_tick(&w);
    }
    if (ticks_after(s->recording->last_lap[slot], from) != g.ticks) continue;
    for (const auto& [tick, place] : along) {
      const int32_t k = ticks_after(tick, from);
      const car_view ghost = ghost_at(g, k);
      EXPECT_NEAR(ghost.x, place.x, 1.0) << k;
      EXPECT_NEAR(ghost.y, place.y, 1.0) << k;
      ++compared;
    }
  }
  EXPECT_GT(compared, g.ticks / 2);
}

// trackview's picture of the record: every car's path over the track,
// coloured by speed; wherever a car was, its path is drawn.
TEST_F(Watch, ThePathsOfAllCarsColouredBySpeed) {
  EXPECT_EQ(speed_colour(0, 4).b, 255);
  EXPECT_EQ(speed_colour(4, 4).r, 255);
  EXPECT_EQ(speed_colour(9, 4).r, 255) << "beyond the top: the top";
  EXPECT_GT(speed_colour(2, 4).g, 200);
  SDL_Surface* picture = IMG_Load("tracks/first.png");
  ASSERT_NE(picture, nullptr);
  image img;
  paths_summary summary;
  std::string error;
  ASSERT_TRUE(render_record_paths(recorded, c.ring, picture, nullptr, &img, &summary, &error))
      << error;
  EXPECT_EQ(img.w, picture->w);
  EXPECT_EQ(summary.cars, bot_count);
  EXPECT_GT(summary.top_speed, 2.0);
  int on_path = 0, places = 0;
  while (!w.finished) {
    for (int i = 0; i < bot_count; ++i) {
      const car& k = w.cars[i].c;
      const rgba p = img.at(static_cast<int>(k.x), static_cast<int>(k.y));
      // The track is dimmed to at most 2/5 of its light; the scale's
      // colours all have a channel of at least 220.
      on_path += std::max({p.r, p.g, p.b}) >= 200;
      ++places;
    }
    watch_step_tick(&w);
  }
  EXPECT_EQ(summary.ticks, w.ticks);
  EXPECT_GT(on_path, places * 95 / 100) << on_path << " of " << places;
  SDL_FreeSurface(picture);
}

// The window's loop: a person's keys in turn on a clock of the test's own,
// until Escape; a file that is no record is named and refused.
int passes = 0;
uint32_t fake_ms = 0;
void scripted_poll(void*, client_controls* out) {
  *out = client_controls{};
  switch (passes++) {
    case 10:
    case 11:
    case 12:
      out->speed_change = 1;
      break;
    case 20:
      out->next_car = true;
      break;
    case 30:
      out->jump_lap = 2;
      break;
    case 40:
      out->pause = true;
      break;
    case 41:
      out->step_tick = true;
      break;
    case 50:
      out->pause = true;
      break;
    case 400:
      out->escape = true;
      break;
    default:
      break;
  }
}
uint32_t fake_now(void*) { return fake_ms; }
void fake_sleep(void*, uint32_t ms) { fake_ms += ms; }

TEST_F(Watch, TheWindowTakesTheKeysAndLeavesOnEscape) {
  const client_input input = c.input;
  const client_clock clock = c.clock;
  c.input = client_input{scripted_poll, nullptr};
  c.clock = client_clock{fake_now, fake_sleep, nullptr};
  FILE* err = tmpfile();
  FILE* err_before = c.player.err;
  c.player.err = err;
  EXPECT_EQ(watch_record(&c, recorded_path.c_str()), 0);
  EXPECT_EQ(passes, 401);
  // The race's end, at eight times over 350 passes: the ranking's dark
  // panel over the track.
  SDL_Surface* track_picture = IMG_Load("tracks/first.png");
  ASSERT_NE(track_picture, nullptr);
  const rgb centre = colour_at(c.screen, screen_width / 2, screen_height / 2);
  const rgb bare = colour_at(track_picture, screen_width / 2, screen_height / 2);
  SDL_FreeSurface(track_picture);
  EXPECT_LT(centre.r + centre.g + centre.b, (bare.r + bare.g + bare.b) / 2)
      << "under the ranking's panel";
  EXPECT_EQ(watch_record(&c, folder->file(results_file_name).c_str()), 1);
  std::fflush(err);
  std::rewind(err);
  char line[512] = "";
  ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
  EXPECT_NE(std::string(line).find("cannot watch " + folder->file(results_file_name) + " : "),
            std::string::npos)
      << line;
  std::fclose(err);
  c.player.err = err_before;
  c.input = input;
  c.clock = clock;
}

}  // namespace
