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

// One unit, or `percent` of one (weighting, half-unit gaps). At 100 it is the keyer's
// unit exactly as it always was.
void wait_one_unit(Clock& clock, uint8_t speed, uint8_t calibration_factor, int percent = 100) {
  const SpeedEntry& entry = speed_entry(speed);
  // The period count is an 8-bit product: only its low 8 bits count.
  uint8_t count = static_cast<uint8_t>(calibration_factor * entry.period_count);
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
  for (const std::string& codes : buffers.strings) {
    for (char code : codes) {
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
          wait_one_unit(*devices.clock, speed, calibration_factor, key_down ? 100 : 100 + weight);
          key_down = true;
          break;
        case '0':
          out.write(CONTROL_KEY_UP);
          out.tone_off();
          wait_one_unit(*devices.clock, speed, calibration_factor, key_down ? 100 - weight : 100);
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
          out.write(CONTROL_KEY_UP);
          out.tone_off();
          wait_one_unit(*devices.clock, speed, calibration_factor, key_down ? 50 - weight : 50);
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
  return true;
}
