// The masks and the collision pass against the heap: every allocation of
// the process goes through the counting (and, on request, failing) malloc
// of heap.h. A mask surface that cannot be created leaves no mask table, and a
// collision pass allocates nothing. Built without the sanitizers, whose own
// allocator this would bypass.

#include <gtest/gtest.h>

#include <string>

#include "tests/server/harness.h"
#include "tests/server/heap.h"

namespace {

SDL_Surface* solid_car() {
  SDL_Surface* image =
      SDL_CreateRGBSurface(SDL_SWSURFACE, 30, 30, 32, 0xff, 0xff00, 0xff0000, 0xff000000);
  SDL_FillRect(image, nullptr, 0xff204080u);
  return image;
}

void free_masks(server_state* s) {
  for (SDL_Surface*& m : s->cars) {
    if (m) SDL_FreeSurface(m);
    m = nullptr;
  }
}

TEST(CarMaskMemory, ASurfaceThatCannotBeCreatedLeavesNoMasks) {
  SDL_Surface* image = solid_car();
  // How many allocations a whole table takes, then a failure at the first,
  // in the middle and at the last of them.
  memory_server m;
  heap_counting = true;
  heap_allocations = 0;
  heap_fail_at = -1;
  ASSERT_TRUE(build_car_masks(&m.s, image));
  heap_counting = false;
  const long per_table = heap_allocations;
  ASSERT_GE(per_table, 256);
  free_masks(&m.s);

  for (const long at : {0L, per_table / 2, per_table - 1}) {
    SCOPED_TRACE(at);
    memory_server f;
    heap_counting = true;
    heap_allocations = 0;
    heap_fail_at = at;
    const bool built = build_car_masks(&f.s, image);
    heap_counting = false;
    heap_fail_at = -1;
    EXPECT_FALSE(built);
    EXPECT_FALSE(car_masks_ready(&f.s));
    for (SDL_Surface* mask : f.s.cars) ASSERT_EQ(mask, nullptr);
    const std::string errors = f.errors();
    EXPECT_EQ(errors.rfind("CreateRGBSurface failed: ", 0), 0u) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;

    // The pass never runs on the missing masks.
    f.s.col = 1;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(f.join("p", 0, uint16_t(5000 + i)), i);
    f.take_sent();
    f.s.clients[0].push_x = 7;
    collision_pass(&f.s);
    EXPECT_EQ(f.s.clients[0].push_x, 7);
    EXPECT_TRUE(f.take_sent().empty());
  }
  SDL_FreeSurface(image);
}

long sends = 0;
bool count_send(void*, const uint8_t*, size_t, const IPaddress&) {
  ++sends;
  return true;
}

TEST(CarMaskMemory, TheCollisionPassAllocatesNothing) {
  SDL_Surface* image = solid_car();
  memory_server m;
  ASSERT_TRUE(build_car_masks(&m.s, image));
  SDL_Surface* map =
      SDL_CreateRGBSurface(SDL_SWSURFACE, 300, 300, 32, 0xff, 0xff00, 0xff0000, 0xff000000);
  SDL_FillRect(map, nullptr, SDL_MapRGB(map->format, 0, 255, 0));
  SDL_Surface* strip = m.s.fun;
  m.s.fun = map;
  for (int i = 0; i < max_clients; ++i) {
    client& c = m.s.clients[i];
    c.active = 1;
    c.raced = 1;  // players under way: their cars are pushed
    c.address = address_of(uint16_t(7000 + i));
    c.car.x = 150.0f + float(i % 4);
    c.car.y = 150.0f - float(i % 3);
    c.car.angle = 0.2f * float(i);
  }
  m.s.io.send = count_send;  // the harness keeps copies: not here
  heap_counting = true;
  heap_allocations = 0;
  for (int tick = 0; tick < 20; ++tick) collision_pass(&m.s);
  heap_counting = false;
  EXPECT_EQ(heap_allocations, 0);
  EXPECT_GE(sends, 32);
  m.s.fun = strip;
  SDL_FreeSurface(map);
  free_masks(&m.s);
  SDL_FreeSurface(image);
}

}  // namespace
