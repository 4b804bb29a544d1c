// The console backend when standard input or output is not a terminal: nothing is drawn,
// keys are the bytes of standard input, and a program waiting for a key never hangs.
#pragma once

#include <cstdint>

#include "platform/console/console_backend.h"

class HeadlessBackend : public ConsoleBackend {
 public:
  explicit HeadlessBackend(int input_fd = 0) : fd_(input_fd) {}

  void present(const Screen&, int, int) override {}
  // True when a byte of input is there; waits up to wait_ms for one. End of input is no key.
  bool key_waiting(int wait_ms) override;
  // The next input byte if one is there, else Enter: nobody is there to press a key.
  uint8_t take_key_byte() override;
  void beep() override {}
  bool waits_for_keys() const override { return false; }
  void restore() override {}

 private:
  int fd_;
  bool have_byte_ = false;
  uint8_t byte_ = 0;
  bool at_end_ = false;
};
