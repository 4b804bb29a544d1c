// The keying engine: element codes out on the key line, with side tone and type-ahead.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/devices.h"
#include "trovik/morse/encode_message.h"

constexpr uint8_t CONTROL_KEY_UP = 9;
constexpr uint8_t CONTROL_KEY_DOWN = 1;
constexpr uint8_t CONTROL_RELEASE = 8;
constexpr int TYPE_AHEAD_LIMIT = 28;
constexpr int SIDE_TONE_HZ = 750;

// Keys typed during a send, as read_key delivers them (an extended key is 0, scan code).
struct TypeAheadBuffer {
  uint8_t count = 0;
  uint8_t bytes[TYPE_AHEAD_LIMIT + 1] = {};  // the 29th byte holds a scan code whose 0 was 28th
};

// Keys out `buffers` at `speed_wpm` (speed marks change a copy), polling the keyboard before
// every code: Esc aborts and empties type_ahead, other keys are queued in type_ahead.
void send_elements(const ElementBuffers& buffers, uint8_t speed_wpm, uint8_t calibration_factor,
                   uint16_t port_base, TypeAheadBuffer& type_ahead, bool sound_on, Console& con,
                   Devices& devices);
