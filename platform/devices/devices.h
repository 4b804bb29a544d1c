// The PC devices a keyer times and keys with: the interval timer, the time of day, the
// parallel port's control register and the speaker. Each is a small interface with a real
// implementation and a recording fake, chosen once at start-up.
#pragma once

#include <cstdint>

// Counts of the PC interval timer per second.
constexpr uint64_t TIMER_HZ = 1193182;

struct TimeOfDay {
  uint16_t hours = 0;
  uint16_t minutes = 0;
  uint16_t seconds = 0;
  uint16_t hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Free-running count at TIMER_HZ. 64 bits wide so it never wraps: a preempted poll can
  // never lose a whole 65536-count turn as the 16-bit PC counter would.
  virtual uint64_t read_timer_counter() = 0;
  // Sleeps until the counter has about reached `count`; may return early (for a signal).
  virtual void sleep_until(uint64_t count) = 0;
  // Local time, hours to hundredths.
  virtual TimeOfDay get_time_of_day() = 0;
  // Around every send: the real clock takes a real-time class for the keying where the user
  // allows one. Nothing by default.
  virtual void sending_started() {}
  virtual void sending_ended() {}
  // True while the calling send is timed in a real-time class (between the two calls above,
  // where the class was granted): a spin is then never preempted by a fair task.
  virtual bool timing_in_real_time() const { return false; }
  // How late this machine's sleeps typically wake, in counts (see WakeLateness); 0 where
  // sleeps end on time.
  virtual uint64_t typical_wake_lateness() const { return 0; }
};

// LPT1, LPT2, LPT3: the parallel-port base addresses; the control register is at base + 2.
constexpr int LPT_COUNT = 3;
constexpr uint16_t PORT_BASES[LPT_COUNT] = {0x378, 0x278, 0x3BC};

// The control values a send writes: key up (9, also the first write of a send), key down (1)
// and the release (8) that ends every send and leaves the transmitter unkeyed, PTT off.
constexpr uint8_t CONTROL_KEY_UP = 9;
constexpr uint8_t CONTROL_KEY_DOWN = 1;
constexpr uint8_t CONTROL_RELEASE = 8;

class KeyLine {
 public:
  virtual ~KeyLine() = default;
  // One byte to the control register at port_base + 2. Never fails towards the caller.
  virtual void write_port_control(uint16_t port_base, uint8_t value) = 0;
  // The release on every line last left otherwise: key up and PTT off at once, whichever
  // port and whoever held them.
  virtual void release_all() = 0;
};

class SideTone {
 public:
  virtual ~SideTone() = default;
  virtual void start_tone(int hz) = 0;  // below 19 Hz does nothing
  virtual void stop_tone() = 0;
};

// The devices one program run uses; not owned.
struct Devices {
  Clock* clock = nullptr;
  KeyLine* key_line = nullptr;
  SideTone* tone = nullptr;
};
