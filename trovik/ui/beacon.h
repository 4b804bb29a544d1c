// The beacon: message 11, sent with Tab and repeated every beacon_interval seconds while
// the keyer is idle.
#pragma once

#include <cstdint>

#include "platform/devices.h"
#include "trovik/ui/key_loop.h"

constexpr int32_t SECONDS_PER_DAY = 86400;
constexpr uint8_t BEACON_POLLS_PER_CLOCK_READ = 21;

// Hours * 3600 + minutes * 60 + seconds of the time of day, 0..86399.
int32_t seconds_of_day(Clock& clock);
// Run on every idle pass: reads the clock on every 21st and sends the beacon when its
// interval has passed since the last automatic one, midnight included.
void check_beacon(KeyerRun& run);
// " BEACON " over the main window while message 11 is sent.
void send_beacon(KeyerRun& run);
// Ctrl+B: the beacon text in a wide box.
void edit_beacon(KeyerRun& run);
// Alt+B: a new interval typed on the "Beacon every:" line; the timer starts again.
void enter_beacon_interval(KeyerRun& run);
