// The real timer and time of day: CLOCK_MONOTONIC scaled to the PC timer's rate.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>

#include "platform/devices.h"

class SystemClock : public Clock {
 public:
  // Asks the kernel for wake-ups without the default 50 us of timer slack, so less of each
  // period is spun.
  SystemClock();
  uint64_t read_timer_counter() override;
  // An absolute clock_nanosleep, so a late wake-up never pushes later deadlines back.
  // Returns early when a signal arrives.
  void sleep_until(uint64_t count) override;
  TimeOfDay get_time_of_day() override;

  // Run before every sleep: work that may wait until then (the key log) is done while the
  // period is slept through instead of lengthening it.
  std::function<void()> before_sleep;
};

// Whole counts elapsed by `ts` (rounded down).
uint64_t timer_count_at(const timespec& ts);
// The earliest time at which timer_count_at gives at least `count`.
timespec time_of_timer_count(uint64_t count);
