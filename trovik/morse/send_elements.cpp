// The keying engine. Every unit ends one unit after the previous unit's scheduled end, so the
// keyboard poll, port write and tone call between two units are not added to them.
#include "trovik/morse/send_elements.h"

#include <algorithm>

#include "platform/base/stop_signals.h"
#include "platform/console/key_codes.h"
#include "trovik/morse/element_timing.h"

namespace {

struct Sender {
  uint16_t port_base;
  bool sound_on;
  Devices& devices;
  int tone_hz;

  void write(uint8_t value) {
    if (devices.key_line != nullptr) devices.key_line->write_port_control(port_base, value);
  }
  void tone_on() {
    if (sound_on && devices.tone != nullptr) devices.tone->start_tone(tone_hz);
  }
  void tone_off() {
    if (sound_on && devices.tone != nullptr) devices.tone->stop_tone();
  }
};

// Reads at most one key byte (two for an extended key that fits). False on Escape, after
// releasing the line and emptying type_ahead.
bool poll_keyboard(Console& con, Sender& out, TypeAheadBuffer& type_ahead) {
  if (!key_pressed(con)) return true;
  uint8_t key = read_key(con);
  if (key == KEY_ESC) {
    out.tone_off();
    out.write(CONTROL_RELEASE);
    type_ahead.count = 0;  // keys that waited before the send go too
    return false;
  }
  // Full: the byte is dropped. A dropped 0 leaves its scan code waiting, and the next poll
  // takes that as a key byte of its own (dropped as well while the buffer stays full).
  if (type_ahead.count >= TYPE_AHEAD_LIMIT) return true;
  type_ahead.bytes[type_ahead.count++] = key;
  // An extended key is stored whole even when its 0 took the last place.
  if (key == 0) type_ahead.bytes[type_ahead.count++] = read_key(con);
  return true;
}

// While a network client may abort, the wait is slept in slices this long with a look at the
// network between them, so an abort acts within a few milliseconds even at 5 wpm. The unit
// still ends at the count it would have ended at; only its last slice is spun.
constexpr uint64_t NETWORK_LOOK_COUNTS = TIMER_HZ * 4 / 1000;  // 4 ms

// Waits for the end of the unit begun last. With `during`, sleeps in slices with a look
// between them and returns early when it says no; the unit still ends at its scheduled count,
// only its last stretch is spun.
void wait_unit(Clock& clock, const UnitSchedule& schedule, const std::function<bool()>& during) {
  while (during) {
    uint64_t now = clock.read_timer_counter();
    if (now >= schedule.end || schedule.end - now <= 2 * NETWORK_LOOK_COUNTS) break;
    clock.sleep_until(now + NETWORK_LOOK_COUNTS);
    if (!during()) return;
  }
  wait_unit_end(clock, schedule);
}

// One unit in timer counts, or `percent` of one (weighting, half-unit gaps). At 100 it is
// the keyer's unit exactly as the speed table gives it.
uint64_t unit_length(uint8_t speed, uint8_t calibration_factor, int percent) {
  const SpeedEntry& entry = speed_entry(speed);
  // The period count is an 8-bit product: only its low 8 bits count.
  uint8_t count = static_cast<uint8_t>(calibration_factor * entry.period_count);
  return uint64_t{count} * entry.period_ticks * static_cast<uint64_t>(percent) / 100;
}

// 1200 / wpm ms in timer counts, times the calibration factor as the table's units are.
uint64_t paris_length(uint8_t speed, uint8_t calibration_factor, int percent) {
  const uint64_t wpm = speed == 0 ? 1 : speed;
  return TIMER_HZ * 12 * calibration_factor * static_cast<uint64_t>(percent) / (10 * wpm * 100);
}

// The lengths of one send's units, at the speed it has reached.
struct UnitLengths {
  uint8_t factor;
  bool paris;
  uint8_t farnsworth_wpm;

  uint64_t unit(uint8_t speed, int percent) const {
    if (!paris) return unit_length(speed, factor, percent);
    return paris_length(farnsworth(speed) ? farnsworth_wpm : speed, factor, percent);
  }
  // A unit of the gaps between characters and words. With Farnsworth spacing the characters
  // of one PARIS word (31 units of elements and their inner gaps) go at the faster speed, and
  // its 19 spacing units take the rest of the word's time at the send's speed.
  uint64_t spacing(uint8_t speed, int percent) const {
    if (!farnsworth(speed)) return unit(speed, percent);
    const uint64_t word = paris_length(speed, factor, 100) * 50;
    const uint64_t elements = paris_length(farnsworth_wpm, factor, 100) * 31;
    return (word - elements) * static_cast<uint64_t>(percent) / (19 * 100);
  }
  bool farnsworth(uint8_t speed) const { return paris && farnsworth_wpm > speed; }
};

// Leads the first code by the PTT lead time, in whole timer counts.
void wait_ms(Clock& clock, int ms) {
  if (ms <= 0) return;
  pit_delay(clock, PeriodCount(1), PeriodTicks(static_cast<uint16_t>(TIMER_HZ * static_cast<uint64_t>(ms) / 1000)));
}

// The clock's scheduling for the length of one send (a real-time class where allowed).
struct SendingClass {
  Clock& clock;
  explicit SendingClass(Clock& c) : clock(c) { clock.sending_started(); }
  ~SendingClass() { clock.sending_ended(); }
  SendingClass(const SendingClass&) = delete;
  SendingClass& operator=(const SendingClass&) = delete;
};

int clamp_speed(int speed) {
  return speed < NETWORK_SPEED_MIN ? NETWORK_SPEED_MIN : speed > NETWORK_SPEED_MAX ? NETWORK_SPEED_MAX : speed;
}

}  // namespace

bool send_elements(const ElementBuffers& buffers, Wpm speed_wpm, CalibrationFactor calibration_factor,
                   PortBase port_base, TypeAheadBuffer& type_ahead, bool sound_on, Console& con,
                   Devices& devices, const SendOptions& options) {
  if (buffers.strings[0].empty()) return true;
  Clock& clock = *devices.clock;
  SendingClass sending(clock);
  Sender out{port_base.value, sound_on, devices, options.tone_hz};
  out.write(CONTROL_KEY_UP);
  wait_ms(clock, options.ptt_lead_ms);
  const UnitLengths lengths{calibration_factor.value, options.paris_unit, options.farnsworth_wpm};
  uint8_t speed = speed_wpm.value;  // speed marks change this send only
  UnitSchedule schedule;
  bool key_down = false;
  // The first unit of a dot or dash carries the weighting, the first gap unit after it gives
  // it back: the line changes only there, so the character keeps its length.
  const int weighting = options.weighting < WEIGHTING_MIN   ? WEIGHTING_MIN
                        : options.weighting > WEIGHTING_MAX ? WEIGHTING_MAX
                                                            : options.weighting;
  const int weight = (weighting - WEIGHTING_NEUTRAL) * 2;  // percent of a unit
  // Where the last key-down code is: the key-up after it is the end of the keying proper.
  int last_string = -1;
  size_t last_code = 0;
  auto find_last_down = [&](const ElementBuffers& codes) {
    last_string = -1;
    for (int n = 0; n < ELEMENT_STRING_COUNT; ++n) {
      size_t at = codes.strings[n].rfind('1');
      if (at != std::string::npos) {
        last_string = n;
        last_code = at;
      }
    }
  };
  // A job-control stop in the middle of a send abandons it: coming back minutes later with
  // the rest of a message, or of a tune, is not what anyone at the radio expects.
  const unsigned stops_at_start = stop_count();
  bool after_last_down = false;
  auto key_up = [&] {
    out.write(CONTROL_KEY_UP);
    out.tone_off();
    if (after_last_down && options.at_last_key_up) options.at_last_key_up();
    after_last_down = false;
  };
  // Key compensation: every element this much longer, the gap after it as much shorter.
  const uint64_t comp = TIMER_HZ * static_cast<uint64_t>(options.key_comp_ms) / 1000;
  auto gap_unit = [&](uint64_t length) {
    if (key_down) length -= std::min(comp, length);
    begin_unit(clock, schedule, length);
    key_up();
    wait_unit(clock, schedule, options.poll);
    key_down = false;
  };
  const ElementBuffers* current = &buffers;
  ElementBuffers refilled;
  for (;;) {
    find_last_down(*current);
    for (int n = 0; n < ELEMENT_STRING_COUNT; ++n) {
      const std::string& codes = current->strings[n];
      for (size_t i = 0; i < codes.size(); ++i) {
        const char code = codes[i];
        if (!poll_keyboard(con, out, type_ahead)) return false;
        if ((options.poll && !options.poll()) || stop_count() != stops_at_start) {
          out.tone_off();
          out.write(CONTROL_RELEASE);
          return false;
        }
        switch (code) {
          // Each unit is begun before its line changes, so a port write that blocks (about
          // 1 ms on a USB serial adapter) is inside the unit instead of lengthening it.
          case '1': {
            // A unit of a dash (a run of key-down units) takes the dash's share.
            const bool in_dash = (i > 0 && codes[i - 1] == '1') || (i + 1 < codes.size() && codes[i + 1] == '1');
            const int percent = (key_down ? 100 : 100 + weight) * (in_dash ? options.dash_percent : 100) / 100;
            begin_unit(clock, schedule, lengths.unit(speed, percent) + (key_down ? 0 : comp));
            out.write(CONTROL_KEY_DOWN);
            out.tone_on();
            if (n == last_string && i == last_code) after_last_down = true;
            wait_unit(clock, schedule, options.poll);
            key_down = true;
            break;
          }
          case '0':
            gap_unit(lengths.unit(speed, key_down ? 100 - weight : 100));
            break;
          case '3':
            speed = static_cast<uint8_t>(speed + 3);
            break;
          case '4':
            speed = static_cast<uint8_t>(speed - 3);
            break;
          case CODE_SPEED_UP_2:
            speed = static_cast<uint8_t>(clamp_speed(speed + 2));
            break;
          case CODE_SPEED_DOWN_2:
            speed = static_cast<uint8_t>(clamp_speed(speed - 2));
            break;
          case CODE_HALF_GAP:
            gap_unit(lengths.unit(speed, key_down ? 50 - weight : 50));
            break;
          case CODE_SPACING:
            gap_unit(lengths.spacing(speed, key_down ? 100 - weight : 100));
            break;
          case CODE_MARK:
            if (options.at_mark) options.at_mark();
            break;
          default:
            break;
        }
      }
    }
    if (!options.refill || !options.refill(refilled, speed) || refilled.strings[0].empty()) break;
    current = &refilled;
  }
  // Only a message cut at the capacity limit can end on a key-down unit.
  if (key_down) out.tone_off();
  out.write(options.hold_ptt ? CONTROL_KEY_UP : CONTROL_RELEASE);
  if (after_last_down && options.at_last_key_up) options.at_last_key_up();
  return true;
}
