#include "platform/system_clock.h"

#include <sys/prctl.h>


namespace {
constexpr uint64_t NS_PER_S = 1000000000;
}

uint64_t timer_count_at(const timespec& ts) {
  // Split so nothing overflows: seconds * rate stays far below 2^64 for any uptime.
  return static_cast<uint64_t>(ts.tv_sec) * TIMER_HZ +
         static_cast<uint64_t>(ts.tv_nsec) * TIMER_HZ / NS_PER_S;
}

timespec time_of_timer_count(uint64_t count) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(count / TIMER_HZ);
  // Round up, so that waking at this time reads the count itself, not the one before.
  ts.tv_nsec = static_cast<long>(((count % TIMER_HZ) * NS_PER_S + TIMER_HZ - 1) / TIMER_HZ);
  return ts;
}

SystemClock::SystemClock() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

uint64_t SystemClock::read_timer_counter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return timer_count_at(ts);
}

void SystemClock::sleep_until(uint64_t count) {
  if (before_sleep) before_sleep();
  timespec ts = time_of_timer_count(count);
  // EINTR returns early, as the interface allows; the caller reads the clock and decides.
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

TimeOfDay SystemClock::get_time_of_day() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  TimeOfDay t;
  t.hours = static_cast<uint16_t>(local.tm_hour);
  t.minutes = static_cast<uint16_t>(local.tm_min);
  t.seconds = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);  // leap second
  t.hundredths = static_cast<uint16_t>(ts.tv_nsec / 10000000);
  return t;
}
