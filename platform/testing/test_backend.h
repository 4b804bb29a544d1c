// A console backend for tests: keys come from a script, each due at a clock count; the
// screen is the console's own cell array, read directly by the test.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/console/console.h"
#include "platform/console/console_backend.h"
#include "platform/devices/devices.h"

struct ScriptedKey {
  uint64_t due;  // clock count from which the byte is available
  uint8_t byte;
};

class TestBackend : public ConsoleBackend {
 public:
  // Without a clock every scripted key is due at once.
  explicit TestBackend(Clock* clock = nullptr) : clock_(clock) {}

  std::deque<ScriptedKey> keys;
  int presents = 0;
  int beeps = 0;
  bool restored = false;

  void add_keys(const std::string& bytes, uint64_t due = 0);
  void add_extended(uint8_t scan_code, uint64_t due = 0);  // 0, then the scan code

  void present(const Screen&, int, int) override { ++presents; }
  bool key_waiting(int wait_ms) override;
  // With no key left in the script a test has gone wrong: it gets Esc rather than a hang.
  uint8_t take_key_byte() override;
  bool waits_for_keys() const override { return !keys.empty(); }
  void beep() override { ++beeps; }
  void restore() override { restored = true; }

 private:
  bool due_now();
  Clock* clock_;
};

// Row `row` (1-based) of the screen as text, columns x1..x2 (1-based, inclusive).
std::string screen_text(const Console& con, int row, int x1 = 1, int x2 = SCREEN_COLS);
// The attributes of the same cells, one byte each.
std::string screen_attrs(const Console& con, int row, int x1 = 1, int x2 = SCREEN_COLS);
