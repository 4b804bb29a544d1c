// Unit timing on the interval timer: the speed table, the busy wait and its calibration.
#pragma once

#include <cstdint>

#include "platform/devices.h"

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

// Returns after `count` periods, each ending at the first counter reading at least `ticks`
// counts after the previous period's end. Sleeps through most of each period, spins the rest.
void pit_delay(Clock& clock, uint8_t count, uint16_t ticks);

// Measures 100 periods of 10 ms against the time of day; 1 when the timer runs at its
// nominal rate. A measurement of 0 or less gives 1.
uint8_t calibrate_delay(Clock& clock);
// The factor for a measured time in hundredths (pure part of calibrate_delay).
uint8_t calibration_factor_for(int32_t measured_hundredths);
