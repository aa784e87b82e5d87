// The list's limits as functions of the time handed in: no wall clock, no
// service, each decision at a chosen millisecond.
#include "listserver/limits.h"

#include <gtest/gtest.h>

#include "listserver/listserver.h"

namespace {

TEST(ListLimits, AnnouncementsComeInABurstThenOnePerInterval) {
  bucket b;
  const int64_t t0 = 1000000;
  for (int i = 0; i < announce_burst; ++i) EXPECT_TRUE(take_announcement(&b, t0)) << i;
  EXPECT_FALSE(take_announcement(&b, t0));
  EXPECT_FALSE(take_announcement(&b, t0 + announce_interval_ms - 1));
  EXPECT_TRUE(take_announcement(&b, t0 + announce_interval_ms));
  EXPECT_FALSE(take_announcement(&b, t0 + announce_interval_ms));
  // A refusal takes nothing: the next one comes a whole interval after the
  // last one taken.
  EXPECT_TRUE(take_announcement(&b, t0 + 2 * announce_interval_ms));
  EXPECT_FALSE(announcements_refilled(b, t0 + 2 * announce_interval_ms));
  EXPECT_TRUE(announcements_refilled(b, t0 + (announce_burst + 2) * announce_interval_ms));
  // A clock that goes back refills nothing.
  bucket back;
  for (int i = 0; i < announce_burst; ++i) ASSERT_TRUE(take_announcement(&back, t0));
  EXPECT_FALSE(take_announcement(&back, t0 - 10 * announce_interval_ms));
}

TEST(ListLimits, BytesAndTheRequestDeadline) {
  bucket b;
  const int64_t t0 = 5000;
  const size_t burst = static_cast<size_t>(byte_budget_burst);
  EXPECT_TRUE(take_bytes(&b, burst, t0));
  EXPECT_FALSE(take_bytes(&b, 1, t0));
  const size_t second = static_cast<size_t>(byte_budget_per_s);
  EXPECT_FALSE(take_bytes(&b, second + 1, t0 + 1000));
  EXPECT_TRUE(take_bytes(&b, second, t0 + 1000));
  EXPECT_FALSE(bytes_refilled(b, t0 + 1000));
  EXPECT_TRUE(bytes_refilled(
      b, t0 + 1000 + static_cast<int64_t>(byte_budget_burst / byte_budget_per_s * 1000)));

  EXPECT_FALSE(request_overdue(t0, t0));
  EXPECT_FALSE(request_overdue(t0, t0 + request_deadline_ms - 1));
  EXPECT_TRUE(request_overdue(t0, t0 + request_deadline_ms));
}

}  // namespace
