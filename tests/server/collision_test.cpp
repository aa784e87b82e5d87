// Car-to-car collision: the pushes of overlapping masks, their scaling and
// application, the refusals, the correction sent to a moved player, its
// place in the tick, and the fast pass against the pixel-by-pixel one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/sdl.h"
#include "tests/server/harness.h"
#include "tests/support/support.h"

using test_support::fill_rect;
using test_support::make_surface;

namespace {

const uint8_t* bytes_of(const datagram& d) {
  return reinterpret_cast<const uint8_t*>(d.bytes.data());
}

// A server in memory with masks built from `image`, the players' cars on
// an open map of full grip (200 x 200 unless given), and no messages yet.
struct collision_server {
  explicit collision_server(SDL_Surface* image, int map_w = 200, int map_h = 200) {
    map = make_surface(map_w, map_h);
    fill_rect(map, 0, 0, map_w, map_h, 0, 255, 0);
    m.s.fun = map;
    m.s.col = 1;
    EXPECT_TRUE(build_car_masks(&m.s, image));
  }
  ~collision_server() {
    for (SDL_Surface*& mask : m.s.cars) {
      if (mask) SDL_FreeSurface(mask);
      mask = nullptr;
    }
    m.s.fun = m.strip;  // the harness frees its own map
    SDL_FreeSurface(map);
  }
  // Activates the slot with a car at (x, y) and angle.
  client& car_at(int slot, float x, float y, float angle = 0) {
    client& c = m.s.clients[slot];
    c.active = 1;
    c.address = address_of(uint16_t(6000 + slot));
    c.tick = c.car_tick = 17;
    c.raced = 1;  // a player under way
    c.placed = 0;
    std::memset(&c.car, 0, sizeof c.car);
    c.car.x = c.car.old_x = x;
    c.car.y = c.car.old_y = y;
    c.car.angle = angle;
    c.car.w = c.car.h = car_size;
    return c;
  }
  memory_server m;
  SDL_Surface* map;
};

SDL_Surface* solid_image(int w, int h) {
  SDL_Surface* image = make_surface(w, h);
  fill_rect(image, 0, 0, w, h, 90, 90, 90);
  return image;
}

// The "collision" messages sent, by the slot (port) they went to.
std::vector<std::pair<int, collision_message>> collisions_sent(memory_server& m) {
  std::vector<std::pair<int, collision_message>> out;
  for (const datagram& d : m.take_sent("collision")) {
    collision_message c;
    EXPECT_TRUE(parse_collision(bytes_of(d), d.bytes.size(), &c));
    IPaddress a = d.address;
    out.emplace_back(SDLNet_Read16(&a.port) - 6000, c);
  }
  return out;
}

TEST(Collision, SolidSquaresTenPixelsApart) {
  // Rows and columns 0 of the masks are empty: the image's row 0 and column
  // 0 are never copied. Car 0 is 10 pixels right of car 1.
  SDL_Surface* image = solid_image(30, 30);
  collision_server c(image);
  c.car_at(0, 110, 100).car.speed = 2.5f;
  c.car_at(1, 100, 100);
  c.m.s.tick = 4242;
  collision_pass(&c.m.s);
  const client& i = c.m.s.clients[0];
  const client& j = c.m.s.clients[1];
  EXPECT_EQ(i.push_x, 261);
  EXPECT_EQ(j.push_x, -261);
  EXPECT_EQ(i.push_y, -19);
  EXPECT_EQ(j.push_y, 19);
  // 261 halves to 4 and -19 to -4: a diagonal move of each car.
  EXPECT_EQ(i.car.x, 114.0f);
  EXPECT_EQ(i.car.y, 96.0f);
  EXPECT_EQ(j.car.x, 96.0f);
  EXPECT_EQ(j.car.y, 104.0f);
  EXPECT_EQ(i.car.speed, 2.5f);  // only positions move
  EXPECT_EQ(i.car.old_x, 110.0f);
  const auto sent = collisions_sent(c.m);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, 0);
  EXPECT_EQ(sent[1].first, 1);
  EXPECT_EQ(sent[0].second.tick, 4242u);
  SDL_FreeSurface(image);
}

TEST(Collision, CarAfterAPushHoldsWhatTheMessageCarries) {
  SDL_Surface* image = solid_image(30, 30);
  collision_server c(image);
  client& a = c.car_at(3, 100.123456f, 99.987654f, 1.2345678f);
  a.car.speed = -3.14159f;
  a.tick = 9;
  c.car_at(7, 95.3f, 104.7f, 5.4321f).car.speed = 0.1f;
  c.m.s.tick = 123456;
  collision_pass(&c.m.s);
  const auto sent = collisions_sent(c.m);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) {
    const client& moved = c.m.s.clients[s.first];
    SCOPED_TRACE("slot " + std::to_string(s.first));
    EXPECT_EQ(s.second.tick, 123456u);
    EXPECT_EQ(moved.tick, 123456);
    // Bit for bit: server and player go on from the same values.
    EXPECT_EQ(std::memcmp(&moved.car.x, &s.second.x, 4), 0);
    EXPECT_EQ(std::memcmp(&moved.car.y, &s.second.y, 4), 0);
    EXPECT_EQ(std::memcmp(&moved.car.speed, &s.second.speed, 4), 0);
    EXPECT_EQ(std::memcmp(&moved.car.angle, &s.second.angle, 4), 0);
  }
  EXPECT_NE(c.m.s.clients[3].car.x, 100.123456f);
  SDL_FreeSurface(image);
}

// A 32 x 32 solid image fills its masks completely, rows and columns 0
// included; the other car's column 0 and row 0 are still never tested.
TEST(Collision, PixelsOnTheOtherMasksColumn0AndRow0DoNotCount) {
  SDL_Surface* image = solid_image(32, 32);
  struct offset_case {
    float dx, dy;
    int push_x, push_y;  // of the lower slot
  };
  const offset_case cases[] = {
      // Columns px 11..29 meet columns 1..29 (px 10 meets column 0); rows
      // 1..29 meet rows 1..29 (row 0 meets row 0).
      {-10, 0, (4 - 15) * 29, (14 - 15) * 19},
      {0, -10, (14 - 15) * 19, (4 - 15) * 29},
      // Only column px 0 meets: column 29 of the other mask.
      {29.9f, 0, 29, 14 - 15},
      {30.0f, 0, 0, 0},
      {0, 29.9f, 14 - 15, 29},
      {0, 30.0f, 0, 0},
      // px 29 meets trunc(-0.9) = 0: not tested.
      {-29.9f, 0, 0, 0},
      {-28.0f, 0, -1 * 29, 14 - 15},
  };
  for (const offset_case& k : cases) {
    collision_server c(image);
    c.car_at(0, 100 + k.dx, 100 + k.dy);
    c.car_at(1, 100, 100);
    clear_pushes(&c.m.s);
    accumulate_pushes(&c.m.s);
    SCOPED_TRACE(std::to_string(k.dx) + ", " + std::to_string(k.dy));
    EXPECT_EQ(c.m.s.clients[0].push_x, k.push_x);
    EXPECT_EQ(c.m.s.clients[0].push_y, k.push_y);
    EXPECT_EQ(c.m.s.clients[1].push_x, -k.push_x);
    EXPECT_EQ(c.m.s.clients[1].push_y, -k.push_y);
    clear_pushes(&c.m.s);
    accumulate_pushes_by_pixel(&c.m.s);
    EXPECT_EQ(c.m.s.clients[0].push_x, k.push_x);
    EXPECT_EQ(c.m.s.clients[0].push_y, k.push_y);
  }
  SDL_FreeSurface(image);
}

TEST(Collision, PushesAreHalvedToWithin5) {
  SDL_Surface* image = solid_image(30, 30);
  struct halving_case {
    int32_t push, move;
  };
  const halving_case cases[] = {{5, 5},   {6, 3},   {11, 5}, {12, 3},  {100, 3}, {-7, -3},
                                {-5, -5}, {-6, -3}, {1, 1},  {261, 4}, {-19, -4}};
  for (const halving_case& k : cases) {
    collision_server c(image);
    client& a = c.car_at(0, 100.5f, 100.25f);
    a.push_x = k.push;
    a.push_y = -k.push;
    apply_pushes(&c.m.s);
    EXPECT_EQ(a.car.x, 100.5f + k.move) << k.push;
    EXPECT_EQ(a.car.y, 100.25f - k.move) << k.push;
    EXPECT_EQ(a.push_x, k.push) << "the accumulators keep their values";
    EXPECT_EQ(a.push_y, -k.push);
    EXPECT_EQ(collisions_sent(c.m).size(), 1u);
  }
  // No push, no move and no message; inactive slots are never moved.
  collision_server c(image);
  c.car_at(0, 100, 100);
  client& idle = c.car_at(1, 100, 100);
  idle.active = 0;
  idle.push_x = 40;
  apply_pushes(&c.m.s);
  EXPECT_EQ(idle.car.x, 100.0f);
  EXPECT_TRUE(c.m.take_sent().empty());
  SDL_FreeSurface(image);
}

// The solid-square pair of the first test, moved about: the car that would
// land on a wall, or stands within 30 pixels of the map's border, stays
// where it is and gets no message; its partner still moves.
TEST(Collision, WallAndBorderRefuseAMoveButNotThePartners) {
  SDL_Surface* image = solid_image(30, 30);
  struct refusal_case {
    const char* what;
    float x0, y0;  // car 0; car 1 stands 10 pixels to its left
    int wall_x, wall_y;
    bool moved0, moved1;
  };
  const refusal_case cases[] = {
      {"wall under car 0's push", 110, 100, 114, 96, false, true},
      {"wall under car 1's push", 110, 100, 96, 104, true, false},
      {"wall beside, not under", 110, 100, 115, 96, true, true},
      {"car 1 on x 30", 40, 100, -1, -1, true, false},
      {"car 1 just inside x 30", 40.01f, 100, -1, -1, true, true},
      {"car 0 on x 170", 170, 100, -1, -1, false, true},
      {"both on y 30", 110, 30, -1, -1, false, false},
      {"both on y 170", 110, 170, -1, -1, false, false},
      {"both just inside y 170", 110, 169.99f, -1, -1, true, true},
  };
  for (const refusal_case& k : cases) {
    SCOPED_TRACE(k.what);
    collision_server c(image);
    if (k.wall_x >= 0) fill_rect(c.map, k.wall_x, k.wall_y, 1, 1, 255, 0, 255);
    const client& a = c.car_at(0, k.x0, k.y0);
    const client& b = c.car_at(1, k.x0 - 10, k.y0);
    collision_pass(&c.m.s);
    EXPECT_EQ(a.push_x, 261);
    // A moved car holds its position as the message carries it.
    const auto sent = [](float v) { return offset_fixed_point_value(offset_fixed_point(v)); };
    EXPECT_EQ(a.car.x, k.moved0 ? sent(k.x0 + 4) : k.x0);
    EXPECT_EQ(a.car.y, k.moved0 ? sent(k.y0 - 4) : k.y0);
    EXPECT_EQ(b.car.x, k.moved1 ? sent(k.x0 - 14) : k.x0 - 10);
    EXPECT_EQ(a.tick, k.moved0 ? 0 : 17);
    EXPECT_EQ(b.tick, k.moved1 ? 0 : 17);
    std::vector<int> told;
    for (const auto& s : collisions_sent(c.m)) told.push_back(s.first);
    std::vector<int> expected;
    if (k.moved0) expected.push_back(0);
    if (k.moved1) expected.push_back(1);
    EXPECT_EQ(told, expected);
  }
  SDL_FreeSurface(image);
}

TEST(Collision, InactiveSlotsAndDistantCarsAreNotCompared) {
  SDL_Surface* image = solid_image(30, 30);
  collision_server c(image);
  c.car_at(0, 100, 100);
  c.car_at(1, 100, 100).active = 0;  // stacked, but gone
  c.car_at(2, 140, 100);
  c.car_at(3, 100, 60);
  for (client& cl : c.m.s.clients) cl.push_x = cl.push_y = 55;  // cleared by the pass
  collision_pass(&c.m.s);
  for (const client& cl : c.m.s.clients) {
    EXPECT_EQ(cl.push_x, 0);
    EXPECT_EQ(cl.push_y, 0);
  }
  EXPECT_TRUE(c.m.take_sent().empty());
  SDL_FreeSurface(image);
}

// The pass in the tick: after the messages, before "positions", and only
// with collisions on.
TEST(Collision, RunsInTheTickBeforePositionsOnlyWithCollisionsOn) {
  SDL_Surface* image = solid_image(30, 30);
  for (int col : {0, 1}) {
    SCOPED_TRACE(col);
    collision_server c(image);
    c.m.s.col = col;
    c.m.s.nb_laps = 5;
    c.car_at(0, 110, 100);
    c.car_at(1, 100, 100);
    for (client& cl : c.m.s.clients) cl.push_x = cl.push_y = 55;
    c.m.s.tick = 30;
    c.m.queue(keys_bytes(17, 110, 100, ""), address_of(6000));  // in sync: no reply
    EXPECT_FALSE(race_tick(&c.m.s));
    std::vector<std::string> names;
    for (const datagram& d : c.m.sent) names.push_back(d.bytes.c_str());
    if (col) {
      EXPECT_EQ(names,
                (std::vector<std::string>{"collision", "collision", "positions", "positions"}));
      positions_message p;
      ASSERT_TRUE(parse_positions(bytes_of(c.m.sent[3]), c.m.sent[3].bytes.size(), &p));
      positions_entry e;
      ASSERT_TRUE(read_positions_entry(&p, 0, &e));
      EXPECT_EQ(e.x, 114);  // slot 1 sees slot 0 where it was pushed
      EXPECT_EQ(c.m.s.clients[0].tick, 30);
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"positions", "positions"}));
      for (const client& cl : c.m.s.clients) {
        EXPECT_EQ(cl.push_x, 55);
        EXPECT_EQ(cl.push_y, 55);
      }
      EXPECT_EQ(c.m.s.clients[0].car.x, 110.0f);
    }
  }
  SDL_FreeSurface(image);
}

// ---------------------------------------------------------------------------
// The fast pass gives exactly the pushes of the pixel-by-pixel one.

void expect_same_pushes(server_state* s, const std::string& what) {
  clear_pushes(s);
  accumulate_pushes_by_pixel(s);
  int32_t pixel[max_clients][2];
  for (int i = 0; i < max_clients; ++i) {
    pixel[i][0] = s->clients[i].push_x;
    pixel[i][1] = s->clients[i].push_y;
  }
  clear_pushes(s);
  accumulate_pushes(s);
  for (int i = 0; i < max_clients; ++i) {
    ASSERT_EQ(s->clients[i].push_x, pixel[i][0]) << what << ", slot " << i;
    ASSERT_EQ(s->clients[i].push_y, pixel[i][1]) << what << ", slot " << i;
  }
}

// Rounding cases of the float sums: (px + xi) rounded to float can cross
// an integer where the exact sum does not, which skips a column of car j
// (two runs of constant shift).
TEST(CollisionFastPass, FloatRoundingOfTheSumsIsFollowed) {
  SDL_Surface* image = solid_image(32, 32);
  collision_server c(image, 1100, 1100);
  const float below_512 = std::nextafter(512.0f, 0.0f);
  struct rounding_case {
    float x0, y0, x1, y1;
  };
  const rounding_case cases[] = {
      {below_512, 300, 500, 300},  // qx: 11, 13, 14, ...
      {300, below_512, 300, 500},
      {below_512, below_512, 500, 500},
      {std::nextafter(256.0f, 0.0f), 100, 240, 100},
      {std::nextafter(1024.0f, 0.0f), 100, 1000, 100},
      {500, 300, below_512, 300},
      {0.25f, 0.5f, -3.75f, 10.5f},
      {-0.5f, -0.5f, 0.5f, 0.5f},
  };
  int pushes = 0;
  for (const rounding_case& k : cases) {
    c.car_at(0, k.x0, k.y0);
    c.car_at(1, k.x1, k.y1);
    expect_same_pushes(&c.m.s, std::to_string(k.x0) + ", " + std::to_string(k.y0));
    pushes += c.m.s.clients[0].push_x != 0 || c.m.s.clients[0].push_y != 0;
  }
  EXPECT_EQ(pushes, 8);
  // The first case, by hand: columns 0..17 of car 0 meet 11, 13, 14, ...,
  // 29 (the exact sums would give 11..29 for columns 0..18), rows 1..29.
  c.car_at(0, below_512, 300);
  c.car_at(1, 500, 300);
  clear_pushes(&c.m.s);
  accumulate_pushes(&c.m.s);
  EXPECT_EQ(c.m.s.clients[0].push_x, (15 - 3) * 29);
  SDL_FreeSurface(image);
}

// Random sprites (asymmetric, of several sizes, sparse and dense), random
// angles, and 32 cars clustered at fractional positions, some near the
// map's corner at negative offsets or near powers of two, some inactive.
TEST(CollisionFastPass, SamePushesAsPixelByPixelOnRandomFields) {
  std::mt19937 rng(20261222);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  int compared = 0;
  for (int sprite = 0; sprite < 12; ++sprite) {
    const int w = 18 + int(rng() % 20), h = 18 + int(rng() % 20);
    SDL_Surface* image = make_surface(w, h);
    const unsigned density = 1 + rng() % 4;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (rng() % 5 < density && x < w - int(rng() % 6)) putpixel(image, x, y, rng() | 1u);
    collision_server c(image, 1100, 1100);
    for (int field = 0; field < 25; ++field) {
      const float centres[] = {15.5f, 255.75f, 511.9f, 600.333f, 1023.5f, 5.0f};
      const float cx = centres[rng() % 6], cy = centres[rng() % 6];
      const float spread = field % 3 == 0 ? 2.0f : 40.0f;
      for (int i = 0; i < max_clients; ++i) {
        float x = cx + (unit(rng) - 0.5f) * 2 * spread;
        float y = cy + (unit(rng) - 0.5f) * 2 * spread;
        if (rng() % 8 == 0) x = std::floor(x);  // whole positions
        if (rng() % 8 == 0) y = std::nextafter(std::floor(y), 0.0f);
        const float angles[] = {0.0f, 6.2831855f, 3.1415927f, unit(rng) * 6.2831855f};
        c.car_at(i, x, y, angles[rng() % 4]).active = rng() % 10 != 0;
      }
      expect_same_pushes(&c.m.s,
                         "sprite " + std::to_string(sprite) + ", field " + std::to_string(field));
      for (const client& cl : c.m.s.clients) compared += cl.push_x != 0 || cl.push_y != 0;
    }
    SDL_FreeSurface(image);
  }
  EXPECT_GT(compared, 3000);  // most fields overlap a lot
}

}  // namespace
