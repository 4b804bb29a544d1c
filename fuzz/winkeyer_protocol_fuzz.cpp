// libFuzzer target for the WinKeyer host protocol: any byte stream from a host leaves the
// state within its bounds (buffer, argument bytes, speeds), and every reply byte has a cause.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "trovik/net/winkeyer_protocol.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "winkeyer_protocol_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WinkeyerState wk;
  std::string reply;
  for (size_t i = 0; i < size; ++i) {
    // The driver's part, driven by the input too: what it is doing changes the status.
    wk.sending = (i % 7) == 3;
    const size_t before = reply.size();
    winkeyer_take_byte(wk, data[i], reply);
    winkeyer_report_status(wk, reply);
    check(reply.size() - before <= 256 + 2, "more reply than a dump and a status");
    check(wk.buffer.size() <= WINKEYER_BUFFER_SIZE, "buffer past its size");
    check(wk.args.size() <= 1 + 256, "argument bytes past the longest command");
    check(!wk.in_command || wk.args.size() < wk.args_wanted, "a complete command still open");
    check(wk.settings.speed_wpm >= WINKEYER_MIN_WPM && wk.settings.speed_wpm <= WINKEYER_MAX_WPM, "speed out of range");
    const uint8_t speed = winkeyer_speed(wk);
    check(speed >= WINKEYER_MIN_WPM && speed <= WINKEYER_MAX_WPM, "buffered speed out of range");
    check(winkeyer_tone_hz(wk) > 0 && winkeyer_tone_hz(wk) <= 4000, "tone out of range");
    check(wk.settings.ratio >= 33 && wk.settings.ratio <= 66, "dit/dah ratio out of range");
    check((winkeyer_status(wk) & 0xE0) == WK_STATUS, "status byte without its tag");
    // A closed host keys nothing: its close (or a reset) dropped the buffer and let go of the key.
    if (!wk.host_open) check(wk.buffer.empty() && !wk.key_immediate, "closed with something to key");
    for (const WinkeyerEntry& e : wk.buffer) {
      if (e.kind == WinkeyerEntryKind::text) check(e.a >= 0x20 && e.a < 0x80, "a command byte queued as text");
      if (e.kind == WinkeyerEntryKind::speed) check(e.a >= WINKEYER_MIN_WPM && e.a <= WINKEYER_MAX_WPM, "buffered speed out of range");
    }
    if (wk.clear_requested) {
      check(wk.buffer.empty() && !wk.key_immediate, "a clear left something to key");
      wk.clear_requested = false;
    }
  }
  return 0;
}
