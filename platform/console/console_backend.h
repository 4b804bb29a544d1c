// What a console backend does: show cells, supply PC key bytes. Terminal, headless and test
// backends implement it; the console logic itself lives in console.cpp only.
#pragma once

#include <cstdint>

#include "platform/console/screen.h"

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // Shows the whole screen with the cursor at the 0-based absolute row and column.
  // Unchanged cells must cost nothing.
  virtual void present(const Screen& screen, int cursor_row, int cursor_col) = 0;
  // True when a key byte is waiting; waits up to wait_ms milliseconds for one (0: only looks).
  virtual bool key_waiting(int wait_ms) = 0;
  // The next key byte in PC form (an extended key is 0 and then its scan code); waits for
  // one unless the backend never waits (headless).
  virtual uint8_t take_key_byte() = 0;
  virtual void beep() = 0;
  // Whether the cursor is shown, from the next present on. Backends without one ignore it.
  virtual void set_cursor_visible(bool) {}
  // False for a backend whose take_key_byte never waits (headless): read_key then takes a
  // byte at once instead of waiting for one to arrive.
  virtual bool waits_for_keys() const { return true; }
  // Gives the device back as it was found (terminal modes, screen, cursor). Idempotent.
  virtual void restore() = 0;
};
