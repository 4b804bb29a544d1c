// The keying engine. Everything between two units (keyboard poll, port write, tone call)
// adds to the unit, uncompensated, exactly as the keyer always timed.
#include "trovik/morse/send_elements.h"

#include "trovik/morse/element_timing.h"

namespace {

constexpr uint8_t KEY_ESCAPE = 27;

struct Sender {
  uint16_t port_base;
  bool sound_on;
  Devices& devices;

  void write(uint8_t value) {
    if (devices.key_line != nullptr) devices.key_line->write_port_control(port_base, value);
  }
  void tone_on() {
    if (sound_on && devices.tone != nullptr) devices.tone->start_tone(SIDE_TONE_HZ);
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
  if (key == KEY_ESCAPE) {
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

void wait_one_unit(Clock& clock, uint8_t speed, uint8_t calibration_factor) {
  const SpeedEntry& entry = speed_entry(speed);
  // The period count is an 8-bit product: only its low 8 bits count.
  uint8_t count = static_cast<uint8_t>(calibration_factor * entry.period_count);
  pit_delay(clock, count, entry.period_ticks);
}

}  // namespace

void send_elements(const ElementBuffers& buffers, uint8_t speed_wpm, uint8_t calibration_factor,
                   uint16_t port_base, TypeAheadBuffer& type_ahead, bool sound_on, Console& con,
                   Devices& devices) {
  if (buffers.strings[0].empty()) return;
  Sender out{port_base, sound_on, devices};
  out.write(CONTROL_KEY_UP);
  uint8_t speed = speed_wpm;  // speed marks change this send only
  bool key_down = false;
  for (const std::string& codes : buffers.strings) {
    for (char code : codes) {
      if (!poll_keyboard(con, out, type_ahead)) return;
      switch (code) {
        case '1':
          out.write(CONTROL_KEY_DOWN);
          out.tone_on();
          key_down = true;
          wait_one_unit(*devices.clock, speed, calibration_factor);
          break;
        case '0':
          out.write(CONTROL_KEY_UP);
          out.tone_off();
          key_down = false;
          wait_one_unit(*devices.clock, speed, calibration_factor);
          break;
        case '3':
          speed = static_cast<uint8_t>(speed + 3);
          break;
        case '4':
          speed = static_cast<uint8_t>(speed - 3);
          break;
        default:
          break;
      }
    }
  }
  // Only a message cut at the capacity limit can end on a key-down unit.
  if (key_down) out.tone_off();
  out.write(CONTROL_RELEASE);
}
