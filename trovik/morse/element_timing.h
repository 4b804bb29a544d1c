// Unit timing on the interval timer: the speed table, the busy wait and its calibration.
#pragma once

#include <cstdint>

#include "platform/devices/devices.h"

constexpr uint16_t TICKS_10MS = 11932;

struct SpeedEntry {
  uint8_t period_count;
  uint16_t period_ticks;
};
constexpr int SPEED_TABLE_MIN_WPM = 5;
constexpr int SPEED_TABLE_MAX_WPM = 64;
extern const SpeedEntry SPEED_TABLE[SPEED_TABLE_MAX_WPM - SPEED_TABLE_MIN_WPM + 1];

// The table entry of `wpm`; speeds outside 5..64 use the nearest entry.
const SpeedEntry& speed_entry(int wpm);

// pit_delay's two numbers as types of their own, so they cannot change places unnoticed.
struct PeriodCount {
  explicit constexpr PeriodCount(uint8_t v) : value(v) {}
  uint8_t value;
};
struct PeriodTicks {
  explicit constexpr PeriodTicks(uint16_t v) : value(v) {}
  uint16_t value;
};

// Returns after `count` periods, each ending at the first counter reading at least `ticks`
// counts after the previous period's end. Sleeps through most of each period, spins the rest.
void pit_delay(Clock& clock, PeriodCount count, PeriodTicks ticks);

// The Morse units of one send on one timeline: each unit ends a whole unit after the previous
// unit's scheduled end, so the time a keyboard poll, a port write or a late wake-up takes is
// not added to the elements and the send keeps its length.
struct UnitSchedule {
  bool running = false;  // false until the first unit of a send begins
  uint64_t end = 0;      // the scheduled end of the unit begun last
};
// A wait that starts this much later than the previous unit's end is a stall (the process was
// stopped, or preempted for long): the schedule starts again from now instead of cutting the
// next units short to catch up. A quarter unit: far above a blocking port write (about 1 ms
// on a USB serial adapter), far below anything a listener would take for a gap.
constexpr uint64_t STALL_SHARE_PERCENT = 25;
// Begins a unit of `length` counts, just before its line change: it starts at the previous
// unit's scheduled end, or now for the first unit and after a stall. A length of 0 takes no
// time and reads no clock.
void begin_unit(Clock& clock, UnitSchedule& schedule, uint64_t length);
// Returns at the scheduled end of the unit begun last: sleeps through most of it, spins the rest.
void wait_unit_end(Clock& clock, const UnitSchedule& schedule);

// Measures 100 periods of 10 ms against the time of day; 1 when the timer runs at its
// nominal rate. A measurement of 0 or less gives 1.
uint8_t calibrate_delay(Clock& clock);
// The factor for a measured time in hundredths (pure part of calibrate_delay).
uint8_t calibration_factor_for(int32_t measured_hundredths);
