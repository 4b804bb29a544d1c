// The keying engine. Everything between two units (keyboard poll, port write, tone call)
// adds to the unit, uncompensated, exactly as the keyer always timed.
#include "trovik/morse/send_elements.h"

#include "platform/key_codes.h"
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

// Waits `total` counts from now towards a fixed end, looking at `during` between slices;
// returns early when it says no.
void wait_looking(Clock& clock, uint64_t total, const std::function<bool()>& during) {
  const uint64_t end = clock.read_timer_counter() + total;
  for (;;) {
    uint64_t now = clock.read_timer_counter();
    if (now >= end) return;
    if (end - now <= 2 * NETWORK_LOOK_COUNTS) {
      pit_delay(clock, 1, static_cast<uint16_t>(end - now));
      return;
    }
    clock.sleep_until(now + NETWORK_LOOK_COUNTS);
    if (!during()) return;
  }
}

// One unit, or `percent` of one (weighting, half-unit gaps). At 100 and with nothing to look
// at meanwhile it is the keyer's unit exactly as it always was.
void wait_one_unit(Clock& clock, uint8_t speed, uint8_t calibration_factor, int percent,
                   const std::function<bool()>& during) {
  const SpeedEntry& entry = speed_entry(speed);
  // The period count is an 8-bit product: only its low 8 bits count.
  uint8_t count = static_cast<uint8_t>(calibration_factor * entry.period_count);
  if (during) {
    wait_looking(clock, uint64_t{count} * entry.period_ticks * static_cast<uint64_t>(percent) / 100, during);
    return;
  }
  if (percent == 100) {
    pit_delay(clock, count, entry.period_ticks);
    return;
  }
  // The periods stay within 16 bits: a longer unit is the unit and then its extra share.
  int share = percent > 100 ? percent - 100 : percent;
  if (percent > 100) pit_delay(clock, count, entry.period_ticks);
  pit_delay(clock, count, static_cast<uint16_t>(uint32_t{entry.period_ticks} * share / 100));
}

// Leads the first code by the PTT lead time, in whole timer counts.
void wait_ms(Clock& clock, int ms) {
  if (ms <= 0) return;
  pit_delay(clock, 1, static_cast<uint16_t>(TIMER_HZ * static_cast<uint64_t>(ms) / 1000));
}

int clamp_speed(int speed) {
  return speed < NETWORK_SPEED_MIN ? NETWORK_SPEED_MIN : speed > NETWORK_SPEED_MAX ? NETWORK_SPEED_MAX : speed;
}

}  // namespace

bool send_elements(const ElementBuffers& buffers, uint8_t speed_wpm, uint8_t calibration_factor,
                   uint16_t port_base, TypeAheadBuffer& type_ahead, bool sound_on, Console& con,
                   Devices& devices, const SendOptions& options) {
  if (buffers.strings[0].empty()) return true;
  Sender out{port_base, sound_on, devices, options.tone_hz};
  out.write(CONTROL_KEY_UP);
  wait_ms(*devices.clock, options.ptt_lead_ms);
  uint8_t speed = speed_wpm;  // speed marks change this send only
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
  for (int n = 0; n < ELEMENT_STRING_COUNT; ++n) {
    size_t at = buffers.strings[n].rfind('1');
    if (at != std::string::npos) {
      last_string = n;
      last_code = at;
    }
  }
  bool after_last_down = false;
  auto key_up = [&] {
    out.write(CONTROL_KEY_UP);
    out.tone_off();
    if (after_last_down && options.at_last_key_up) options.at_last_key_up();
    after_last_down = false;
  };
  Clock& clock = *devices.clock;
  for (int n = 0; n < ELEMENT_STRING_COUNT; ++n) {
    const std::string& codes = buffers.strings[n];
    for (size_t i = 0; i < codes.size(); ++i) {
      const char code = codes[i];
      if (!poll_keyboard(con, out, type_ahead)) return false;
      if (options.poll && !options.poll()) {
        out.tone_off();
        out.write(CONTROL_RELEASE);
        return false;
      }
      switch (code) {
        case '1':
          out.write(CONTROL_KEY_DOWN);
          out.tone_on();
          if (n == last_string && i == last_code) after_last_down = true;
          wait_one_unit(clock, speed, calibration_factor, key_down ? 100 : 100 + weight, options.poll);
          key_down = true;
          break;
        case '0':
          key_up();
          wait_one_unit(clock, speed, calibration_factor, key_down ? 100 - weight : 100, options.poll);
          key_down = false;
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
          key_up();
          wait_one_unit(clock, speed, calibration_factor, key_down ? 50 - weight : 50, options.poll);
          key_down = false;
          break;
        default:
          break;
      }
    }
  }
  // Only a message cut at the capacity limit can end on a key-down unit.
  if (key_down) out.tone_off();
  out.write(options.hold_ptt ? CONTROL_KEY_UP : CONTROL_RELEASE);
  if (after_last_down && options.at_last_key_up) options.at_last_key_up();
  return true;
}
