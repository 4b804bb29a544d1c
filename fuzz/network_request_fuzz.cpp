// libFuzzer target for the network request parser: any datagram gives one request whose
// fields keep the ranges the keyer relies on, and a dropped request carries nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "trovik/net/network_request.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "network_request_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NetworkRequest r = parse_request(data, size);
  check(r.text.size() <= MAX_REQUEST_BYTES, "text longer than a datagram");
  if (size > MAX_REQUEST_BYTES || size == 0) check(r.kind == RequestKind::dropped, "oversized or empty taken");
  switch (r.kind) {
    case RequestKind::dropped:
      check(r.text.empty() && !r.reply && r.value == 0, "dropped request carries something");
      break;
    case RequestKind::text:
      check(size > 0 && data[0] != 27, "escape request read as text");
      check(r.text.empty() || (r.text.back() != '\n' && r.text.back() != '\r'), "line end kept");
      check(r.text.find('\0') == std::string::npos, "read past the datagram's NUL");
      break;
    case RequestKind::speed:
      check(r.value >= NETWORK_MIN_WPM && r.value <= NETWORK_MAX_WPM, "speed outside 4-60");
      break;
    case RequestKind::tone: check(r.value >= 0 && r.value <= MAX_TONE_HZ, "tone out of range"); break;
    case RequestKind::weighting: check(r.value >= -50 && r.value <= 50, "weighting out of range"); break;
    case RequestKind::tune: check(r.value >= 0 && r.value <= MAX_TUNE_SECONDS, "tune too long"); break;
    case RequestKind::ptt_lead: check(r.value >= 0 && r.value <= MAX_PTT_LEAD_MS, "lead too long"); break;
    case RequestKind::ptt: check(r.value == 0 || r.value == 1, "ptt not 0 or 1"); break;
    case RequestKind::volume: check(r.value >= 0 && r.value <= 100, "volume out of range"); break;
    default: break;
  }
  describe_request(r);
  return 0;
}
