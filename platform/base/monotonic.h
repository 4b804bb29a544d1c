// Nanoseconds on the monotonic clock, for the console's own pacing (not the keyer's timer).
#pragma once

#include <time.h>

#include <cstdint>

inline int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
