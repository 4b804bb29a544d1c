#include "platform/system_clock.h"

#include <gtest/gtest.h>

namespace {

// A sleep that ends one count early would leave pit_delay spinning a whole count; one that
// ends late would overrun the period. The conversion must wake exactly at the count.
TEST(SystemClock, WakeTimeIsTheEarliestInstantOfItsCount) {
  const uint64_t counts[] = {1, 2, 1193181, TIMER_HZ, TIMER_HZ + 1, 5 * TIMER_HZ - 1, 123456789012ull,
                             86400ull * 365 * 30 * TIMER_HZ + 777};
  for (uint64_t c : counts) {
    SCOPED_TRACE(c);
    timespec ts = time_of_timer_count(c);
    ASSERT_GE(ts.tv_nsec, 0);
    ASSERT_LT(ts.tv_nsec, 1000000000);
    EXPECT_EQ(timer_count_at(ts), c);
    timespec before = ts;
    if (before.tv_nsec == 0) {
      before.tv_sec -= 1;
      before.tv_nsec = 999999999;
    } else {
      before.tv_nsec -= 1;
    }
    EXPECT_EQ(timer_count_at(before), c - 1);
  }
}

TEST(SystemClock, CountsAtTheTimerRate) {
  timespec one_second = {1, 0};
  timespec half = {0, 500000000};
  EXPECT_EQ(timer_count_at(one_second), TIMER_HZ);
  EXPECT_EQ(timer_count_at(half), TIMER_HZ / 2);
}

}  // namespace
