// Nothing is allocated per pass of the client: every heap allocation of the
// process is counted (malloc, calloc, realloc, and operator new through them)
// while the client races, receives "positions" with five other cars every
// tick, draws its frames under SDL's dummy driver, and then shows the ranking
// of a "finish". The seam here allocates nothing of its own. Built without
// the sanitizers, whose own allocator this would bypass.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "client/client.h"
#include "protocol/protocol.h"
#include "tests/client/client_fixture.h"
#include "tests/support/support.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {
bool counting = false;
long allocations = 0;
}  // namespace

extern "C" void* malloc(size_t n) {
  if (counting) ++allocations;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  if (counting) ++allocations;
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
  if (counting) ++allocations;
  return __libc_realloc(p, n);
}

namespace {

client_state c;  // static: large
uint32_t clock_ms = 1000;
const IPaddress server{0x0100007f, 0x100e};
// The next datagram the server sends: none, the "track", "positions" that
// confirm the keys the client has logged, or "finish".
enum next_datagram { none, track, positions, finish };
next_datagram next = none;
long sent = 0;

int quiet_receive(void*, uint8_t* buffer, size_t capacity, size_t* length, IPaddress* sender) {
  const player_race& r = c.player.race;
  switch (next) {
    case none:
      return 0;
    case track:
      *length = build_track(buffer, capacity, 0, "strip", 700, 1);
      next = none;
      break;
    case positions: {
      // All but the key of this pass: "keys" keeps going out.
      const uint32_t tick = r.first_tick + static_cast<uint32_t>(r.key_count) - 1;
      writer w = begin_positions(buffer, capacity, tick);
      for (uint16_t i = 0; i < 5; ++i)
        append_positions_entry(&w,
                               positions_entry{uint16_t(100 + 40 * i), 50, uint16_t(tick % 6283), i,
                                               uint16_t(i & 1), 0, 0});
      *length = end_positions(&w, tick);
      // One a tick: the receive after it finds nothing.
      next = none;
      break;
    }
    case finish: {
      writer w = begin_finish(buffer, capacity);
      append_finish_entry(&w, "quiet", 32, 3);
      *length = end_finish(&w, 1);
      next = none;
      break;
    }
  }
  *sender = server;
  return 1;
}
bool quiet_send(void*, const uint8_t*, size_t, const IPaddress&) {
  ++sent;
  return true;
}
void quiet_sleep(void*, uint32_t ms) {
  clock_ms += ms;
  if (next == none && c.player.stage == player_racing) next = positions;
}
uint32_t quiet_now(void*) { return clock_ms; }
void quiet_poll(void*, client_controls* out) {
  *out = client_controls{};
  out->keys = KEY_ACCEL;
}

TEST(ClientAllocations, NoneWhileItRacesDrawsAndRanks) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  test_support::fixture_dir dir({test_support::fixture_track{"strip"}});
  copy_game_sprites(dir);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  client_state_init(&c);
  c.screen = SDL_SetVideoMode(screen_width, screen_height, 32, SDL_SWSURFACE);
  ASSERT_NE(c.screen, nullptr);
  c.network = datagram_io{quiet_receive, quiet_send, nullptr, nullptr};
  c.clock = client_clock{quiet_now, quiet_sleep, nullptr};
  c.input = client_input{quiet_poll, nullptr};
  c.player.out = c.player.err = tmpfile();
  ASSERT_TRUE(client_load(&c));
  c.player.server_known = true;
  c.player.packet->address = server;
  player_connect(&c.player, "quiet", 3);

  uint32_t next_step = clock_ms;
  next = track;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(client_pass(&c, &next_step));
  ASSERT_EQ(c.player.stage, player_racing);

  const long sent_before = sent;
  const uint32_t frames_before = c.frames_drawn;
  counting = true;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(client_pass(&c, &next_step));
  next = finish;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(client_pass(&c, &next_step));
  counting = false;

  EXPECT_EQ(allocations, 0);
  EXPECT_GT(sent - sent_before, 250);
  EXPECT_GT(c.frames_drawn - frames_before, 120u);  // a race frame every second step
  EXPECT_EQ(c.other_count, 5);
  EXPECT_TRUE(c.ranking_shown);
  client_close(&c);
  std::fclose(c.player.out);
  SDL_Quit();
  ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
