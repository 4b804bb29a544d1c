// The "Please hold on" box shown while the timer is measured for the calibration factor.
#pragma once

#include <cstdint>

#include "platform/console/console.h"
#include "platform/devices/devices.h"
#include "trovik/ui/boxes.h"

// Shows "Please hold on" at (5, 13) while the timer is measured.
uint8_t run_calibration(Console& con, Clock& clock, SavedArea& main_save);
