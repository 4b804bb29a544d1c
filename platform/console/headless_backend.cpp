#include "platform/console/headless_backend.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace {

void sleep_ms(int ms) {
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
  nanosleep(&ts, nullptr);  // a signal may cut it short: the caller looks at the flag then
}

}  // namespace

bool HeadlessBackend::key_waiting(int wait_ms) {
  if (have_byte_) return true;
  if (at_end_) {
    // An idle loop that asks to rest must rest, even with nothing left to read.
    if (wait_ms > 0) sleep_ms(wait_ms);
    return false;
  }
  pollfd p{fd_, POLLIN, 0};
  int n = poll(&p, 1, wait_ms < 0 ? 0 : wait_ms);
  if (n <= 0) return false;  // nothing yet, or a signal arrived
  // Readable may also mean end of input or an error: only a byte read is a key.
  uint8_t b;
  ssize_t got = read(fd_, &b, 1);
  if (got == 1) {
    byte_ = b;
    have_byte_ = true;
    return true;
  }
  if (got == 0 || (errno != EINTR && errno != EAGAIN)) at_end_ = true;
  return false;
}

uint8_t HeadlessBackend::take_key_byte() {
  if (have_byte_ || key_waiting(0)) {
    have_byte_ = false;
    return byte_;
  }
  return 13;
}
