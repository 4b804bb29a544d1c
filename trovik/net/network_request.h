// One datagram of the network keyer protocol that Linux loggers speak, read into a request.
// Pure: bytes in, a request out; nothing here keys, answers or opens a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t MAX_REQUEST_BYTES = 256;  // one request per datagram, never more
constexpr int NETWORK_MIN_WPM = 4;         // a client's speed range, as keying daemons take it;
constexpr int NETWORK_MAX_WPM = 60;        // a speed outside it is ignored, not clamped
constexpr int MAX_TONE_HZ = 4000;
constexpr int MAX_TUNE_SECONDS = 10;
constexpr int MAX_PTT_LEAD_MS = 50;

enum class RequestKind {
  dropped,       // malformed, truncated, oversized or unknown: no effect at all
  text,          // keyed; `reply` when it ended in a caret
  reset,         // ESC 0: back to the settings the keyer started with
  speed,         // ESC 2, value in wpm, 4-60
  tone,          // ESC 3, value in Hz; 0 turns the side tone off
  abort,         // ESC 4: stop the send, drop the queue
  exit,          // ESC 5
  word_mode,     // ESC 6, accepted
  weighting,     // ESC 7, value -50..50
  device,        // ESC 8, argument kept, ignored
  port,          // ESC 9, obsolete, ignored
  ptt,           // ESC a, value 0 or 1
  ssb_way,       // ESC b, value 0 or 1, ignored
  tune,          // ESC c, value in seconds, at most 10
  ptt_lead,      // ESC d, value in ms, clipped to 50
  band,          // ESC e, ignored
  sound_system,  // ESC f, argument one letter
  volume,        // ESC g, value 0-100
  reply_next,    // ESC h: the next text is answered with "h" + argument once keyed
};

struct NetworkRequest {
  RequestKind kind = RequestKind::dropped;
  std::string text;    // text: without a trailing caret or line ends; device, sound, h: argument
  bool reply = false;  // text that ended in a caret: answer it once keyed
  int32_t value = 0;   // the number of a numeric request, after clamping
};

// A datagram is read as a C string: it ends at its first NUL. Clients built on the classic
// example client send a fixed-size buffer, the request, a NUL and whatever followed in memory.
NetworkRequest parse_request(const uint8_t* data, size_t size);
NetworkRequest parse_request(const std::string& datagram);

// A short printable name of the request for logs: "text", "speed 26", "dropped"...
std::string describe_request(const NetworkRequest& request);
