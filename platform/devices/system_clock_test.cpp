#include "platform/devices/system_clock.h"

#include <gtest/gtest.h>

#include <vector>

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

// The keying spins long only where wake-ups are typically later than 0.06 ms (72 counts):
// the average must follow the usual lateness within a few units and not be carried off by a
// rare stall.
TEST(WakeLateness, FollowsTheUsualLatenessNotTheRareStall) {
  auto us = [](uint64_t n) { return TIMER_HZ * n / 1000000; };  // counts
  struct Case {
    const char* what;
    std::vector<uint64_t> lates;  // counts
    uint64_t at_least;  // at the end
    uint64_t at_most;   // all along
  };
  std::vector<uint64_t> busy(40, us(35));
  busy[10] = busy[25] = TIMER_HZ * 4 / 1000;  // two 4 ms stalls
  const Case cases[] = {
      {"an idle CPU's wake-ups, 0.09 ms late", std::vector<uint64_t>(12, us(90)), us(60) + 1, us(90)},
      {"a busy CPU's, 0.035 ms late, with two stalls", busy, 0, us(60)},
      {"on time", std::vector<uint64_t>(20, 0), 0, 0},
      {"one stall of a second is capped", {TIMER_HZ}, 0, WakeLateness::CAP / 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WakeLateness w;
    for (uint64_t late : c.lates) {
      w.record(late);
      EXPECT_LE(w.typical, c.at_most);
    }
    EXPECT_GE(w.typical, c.at_least);
  }
}

}  // namespace
