// The beacon: message 11, sent with Tab and repeated every beacon_interval seconds while
// the keyer is idle.
#pragma once

#include <cstdint>

#include "platform/devices/devices.h"
#include "trovik/ui/keyer_run.h"

constexpr int32_t SECONDS_PER_DAY = 86400;
constexpr uint8_t BEACON_POLLS_PER_CLOCK_READ = 21;
// The idle loop's rest on the keyboard: a key, a resize or a signal ends it at once, so its
// length only sets how often an idle keyer wakes (each wake costs about 50 us of CPU).
constexpr int IDLE_REST_MS = 10;
constexpr int IDLE_REST_MAX_MS = 1000;

// Hours * 3600 + minutes * 60 + seconds of the time of day, 0..86399.
int32_t seconds_of_day(Clock& clock);
// Run on every idle pass: reads the clock on every 21st and sends the beacon when its
// interval has passed since the last automatic one, midnight included.
void check_beacon(KeyerRun& run);
// How long the idle loop may rest on the keyboard: until the second before the beacon comes
// due (then IDLE_REST_MS, so the 21st-pass clock reading still finds it within a fifth of a
// second), at most IDLE_REST_MAX_MS; IDLE_REST_MAX_MS with the beacon off.
int beacon_rest_ms(KeyerRun& run);
// " BEACON " over the main window while message 11 is sent.
void send_beacon(KeyerRun& run);
// Ctrl+B: the beacon text in a wide box.
void edit_beacon(KeyerRun& run);
// Alt+B: a new interval typed on the "Beacon every:" line; the timer starts again.
void enter_beacon_interval(KeyerRun& run);
