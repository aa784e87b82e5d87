// The shared helpers are themselves fixtures of other tests: check that the
// drag strip laps as promised, that PNGs read back pixel for pixel, and that
// child output and exit statuses are captured.

#include "tests/support/support.h"

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "core/car.h"
#include "core/sdl.h"

using namespace test_support;

namespace {

// Drives the map with the real car physics, so a change to either the strip's layout or the
// physics that breaks the lap shows up here rather than in the tests that rely on it.
TEST(DragStrip, FullThrottleCompletesOneLapInFewTicks) {
  SDL_Surface* map = make_drag_strip_map();
  ASSERT_NE(map, nullptr);
  car c{};
  c.x = drag_strip::start_x;
  c.y = drag_strip::start_y;
  c.old_x = c.x;
  c.old_y = c.y;
  c.angle = start_angle_radians(drag_strip::start_angle);
  c.w = c.h = car_size;
  int ticks = 0;
  int highest_sector = 0;
  // The tick limit ends the test if the car never completes its lap.
  while (c.laps == 0 && ticks < 1000) {
    move_car(&c, KEY_ACCEL, map);
    // The highest value is kept because the finish stripe counts as sector 0, so the sector at the
    // end of the lap would not show that stripe 31 was reached.
    if (c.sector > highest_sector) highest_sector = c.sector;
    EXPECT_TRUE(c.lap_state == 0 || c.lap_state == 1) << "tick " << ticks;
    ++ticks;
  }
  EXPECT_EQ(c.laps, 1);
  EXPECT_EQ(c.lap_state, 1);
  EXPECT_EQ(highest_sector, 31);
  EXPECT_LT(ticks, 300);
  EXPECT_EQ(c.blocked, 0);
  SDL_FreeSurface(map);
}

TEST(Png, RoundTripThroughSdlImage) {
  fixture_dir dir;
  SDL_Surface* s = make_surface(7, 5);
  // Fills columns 1 to 3 of rows 1 and 2. The pixels around it stay 0, so the comparison covers
  // transparent pixels as well as opaque ones, and unequal width and height expose swapped axes.
  fill_rect(s, 1, 1, 3, 2, 10, 200, 30);
  ASSERT_TRUE(write_png(s, dir.file("a.png")));
  SDL_Surface* back = IMG_Load(dir.file("a.png").c_str());
  ASSERT_NE(back, nullptr) << IMG_GetError();
  ASSERT_EQ(back->w, 7);
  ASSERT_EQ(back->h, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      Uint8 r, g, b, a, r2, g2, b2, a2;
      SDL_GetRGBA(getpixel(s, x, y), s->format, &r, &g, &b, &a);
      // Each pixel is decoded with its own surface's format, as the loaded image may order its
      // channels differently and raw values could then differ for equal colours.
      SDL_GetRGBA(getpixel(back, x, y), back->format, &r2, &g2, &b2, &a2);
      EXPECT_EQ(r, r2);
      EXPECT_EQ(g, g2);
      EXPECT_EQ(b, b2);
      EXPECT_EQ(a, a2);
    }
  }
  SDL_FreeSurface(back);
  SDL_FreeSurface(s);
}

TEST(Fixture, HoldsListMapsAndCarImage) {
  fixture_dir dir({{"strip"}, {"other"}});
  for (const char* f : {"tracks/list.txt", "tracks/strip.png", "tracks/strip_function.png",
                        "tracks/other_function.png", "sprites/carA.png"}) {
    EXPECT_EQ(access(dir.file(f).c_str(), R_OK), 0) << f;
  }
}

TEST(ChildProcess, CapturesBothStreamsAndStatus) {
  child_process p;
  // The pwd output proves that the working directory was applied, and status 3 cannot be mistaken
  // for ordinary success or a timeout.
  ASSERT_TRUE(p.start("/bin/sh", {"sh", "-c", "pwd; echo oops >&2; exit 3"}, "/tmp"));
  EXPECT_EQ(p.wait_exit(5000), 3);
  EXPECT_EQ(p.out(), "/tmp\n");
  EXPECT_EQ(p.err(), "oops\n");
}

TEST(ChildProcess, WaitsForOutputAndKills) {
  child_process p;
  // exec makes sleep take over the shell's process. Otherwise a killed shell could leave sleep
  // holding the pipes open, and kill() would wait out its one-second limit.
  ASSERT_TRUE(p.start("/bin/sh", {"sh", "-c", "echo ready; exec sleep 30"}, ""));
  EXPECT_TRUE(p.wait_for_output("ready\n", 5000));
  EXPECT_EQ(p.wait_exit(50), -1);
  p.kill();
  // The child is already reaped, so this reads the stored status, 128 + 9 = 137.
  EXPECT_EQ(p.wait_exit(0), 128 + SIGKILL);
}

TEST(Udp, LoopbackDatagram) {
  udp_endpoint a, b;
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // Three bytes: the terminating zero of "hi" is sent too.
  ASSERT_TRUE(a.send_to(b.port(), "hi", 3));
  char buf[16];
  uint16_t from = 0;
  EXPECT_EQ(b.receive(buf, sizeof buf, 2000, &from), 3);
  EXPECT_EQ(from, a.port());
  EXPECT_EQ(b.receive(buf, sizeof buf, 10), -1);
}

}  // namespace
