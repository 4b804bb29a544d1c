// The keying engine: element codes out on the key line, with side tone and type-ahead.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/console/console.h"
#include "platform/devices/devices.h"
#include "trovik/morse/encode_message.h"

constexpr int TYPE_AHEAD_LIMIT = 28;
constexpr int SIDE_TONE_HZ = 750;

// Keys typed during a send, as read_key delivers them (an extended key is 0, scan code).
struct TypeAheadBuffer {
  uint8_t count = 0;
  uint8_t bytes[TYPE_AHEAD_LIMIT + 1] = {};  // the 29th byte holds a scan code whose 0 was 28th
};

// send_elements' three numbers as types of their own, so no two of them can change places
// unnoticed: a speed passed as the factor does not compile.
struct Wpm {
  explicit constexpr Wpm(uint8_t v) : value(v) {}
  uint8_t value;
};
struct CalibrationFactor {
  explicit constexpr CalibrationFactor(uint8_t v) : value(v) {}
  uint8_t value;
};
struct PortBase {
  explicit constexpr PortBase(uint16_t v) : value(v) {}
  uint16_t value;
};

constexpr int WEIGHTING_NEUTRAL = 50;  // dots and dashes as long as the gaps between them
constexpr int WEIGHTING_MIN = 20;
constexpr int WEIGHTING_MAX = 80;

// What a send may take besides the keyer's own settings; the defaults key as the keyer
// always did. Network sends use them.
struct SendOptions {
  int tone_hz = SIDE_TONE_HZ;
  // 20-80: each dot or dash is (weighting - 50) / 25 of a unit longer and the gap after it
  // as much shorter, so a character keeps its length.
  int weighting = WEIGHTING_NEUTRAL;
  int ptt_lead_ms = 0;    // key up (PTT on) this long before the first code, 0-50
  bool hold_ptt = false;  // end on key up (PTT stays on) instead of the release
  // Runs with every keyboard poll, and every few milliseconds of a wait; false aborts the
  // send as Esc does, within those milliseconds.
  std::function<bool()> poll;
  // Runs once the last dot or dash has ended (at its key-up), before the closing gap.
  std::function<void()> at_last_key_up;
  // The unit of a client's PARIS speed, 1200 / wpm ms, instead of the keyer's own table:
  // what a logger means by a speed.
  bool paris_unit = false;
  // Above the send's speed: dots, dashes and the gaps inside a character go at this speed,
  // and the spacing units (CODE_SPACING) stretch so words still come at the send's speed.
  uint8_t farnsworth_wpm = 0;
  // Each unit of a dash (a run of key-down units) is this percent of a unit: 100 keeps a dash
  // three dots long; a serial client's dit/dah ratio moves it between 2 and 4 dots.
  int dash_percent = 100;
  // Every dot and dash this many ms longer and the gap after it as much shorter (a serial
  // client's key compensation, for a transmitter that shortens elements).
  int key_comp_ms = 0;
  // Runs at every CODE_MARK, where a character begins (a serial client's echo).
  std::function<void()> at_mark;
  // Runs when the codes are keyed out: true with further codes in `next` (and the speed to
  // key them at in `speed`) keys them on the same schedule, as if they had been there from
  // the start; false ends the send.
  std::function<bool(ElementBuffers& next, uint8_t& speed)> refill;
};

// Keys out `buffers` at `speed_wpm` (speed marks change a copy), polling the keyboard before
// every code: Esc aborts and empties type_ahead, other keys are queued in type_ahead.
// False when the send was aborted.
bool send_elements(const ElementBuffers& buffers, Wpm speed_wpm, CalibrationFactor calibration_factor,
                   PortBase port_base, TypeAheadBuffer& type_ahead, bool sound_on, Console& con,
                   Devices& devices, const SendOptions& options = {});
