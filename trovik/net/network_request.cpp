// Requests: plain text, text ending in a caret, or Escape, a code character and an optional
// argument. A value a client got wrong is dropped rather than guessed at, except where the
// keyer has a safe nearest value (PTT lead time, tune length).
#include "trovik/net/network_request.h"

#include "platform/base/parse_decimal.h"

namespace {

constexpr uint8_t ESCAPE = 27;

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// The argument without blanks and line ends at either end: clients differ in what they add.
std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || is_line_end(s[b]))) ++b;
  while (e > b && (s[e - 1] == ' ' || is_line_end(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A signed decimal of at most 9 digits, nothing else.
bool parse_number(const std::string& raw, int32_t* value) {
  constexpr DecimalFormat ARGUMENT = {.blanks = " \r\n", .trailing_blanks = true, .max_digits = 9};
  int64_t v = 0;
  if (!parse_decimal(raw, ARGUMENT, &v)) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

NetworkRequest numeric(RequestKind kind, const std::string& arg, int32_t lo, int32_t hi) {
  NetworkRequest r;
  int32_t v = 0;
  if (!parse_number(arg, &v) || v < lo || v > hi) return r;
  r.kind = kind;
  r.value = v;
  return r;
}

NetworkRequest with_argument(RequestKind kind, std::string arg) {
  NetworkRequest r;
  r.kind = kind;
  r.text = std::move(arg);
  return r;
}

NetworkRequest escape_request(char code, const std::string& arg) {
  NetworkRequest none;
  switch (code) {
    case '0': return trimmed(arg).empty() ? with_argument(RequestKind::reset, "") : none;
    // An abort is never lost to a stray byte after it.
    case '4': return with_argument(RequestKind::abort, "");
    case '5': return trimmed(arg).empty() ? with_argument(RequestKind::exit, "") : none;
    case '6': return trimmed(arg).empty() ? with_argument(RequestKind::word_mode, "") : none;
    case '2': return numeric(RequestKind::speed, arg, NETWORK_MIN_WPM, NETWORK_MAX_WPM);
    case '3': return numeric(RequestKind::tone, arg, 0, MAX_TONE_HZ);
    case '7': return numeric(RequestKind::weighting, arg, -50, 50);
    case '8': return with_argument(RequestKind::device, trimmed(arg));
    case '9': return with_argument(RequestKind::port, trimmed(arg));
    case 'a': return numeric(RequestKind::ptt, arg, 0, 1);
    case 'b': return numeric(RequestKind::ssb_way, arg, 0, 1);
    case 'c': {
      // A negative length is a client's mistake; a long one is cut to the keyer's limit.
      NetworkRequest r = numeric(RequestKind::tune, arg, 0, INT32_MAX);
      if (r.value > MAX_TUNE_SECONDS) r.value = MAX_TUNE_SECONDS;
      return r;
    }
    case 'd': {
      NetworkRequest r = numeric(RequestKind::ptt_lead, arg, 0, INT32_MAX);
      if (r.value > MAX_PTT_LEAD_MS) r.value = MAX_PTT_LEAD_MS;
      return r;
    }
    case 'e': return with_argument(RequestKind::band, trimmed(arg));
    case 'f': {
      std::string s = trimmed(arg);
      if (s.size() != 1 || std::string("coapns").find(s[0]) == std::string::npos) return none;
      return with_argument(RequestKind::sound_system, s);
    }
    case 'g': return numeric(RequestKind::volume, arg, 0, 100);
    case 'h': return with_argument(RequestKind::reply_next, arg);  // answered as sent
    default: return none;
  }
}

}  // namespace

NetworkRequest parse_request(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0 || size > MAX_REQUEST_BYTES) return {};
  std::string d(reinterpret_cast<const char*>(data), size);
  d.resize(d.find('\0') == std::string::npos ? d.size() : d.find('\0'));
  if (d.empty()) return {};
  if (static_cast<uint8_t>(d[0]) == ESCAPE) {
    if (d.size() < 2) return {};  // an Escape with no code: truncated
    return escape_request(d[1], d.substr(2));
  }
  NetworkRequest r;
  r.kind = RequestKind::text;
  // Loggers end their texts with a line end; it is not a word gap.
  while (!d.empty() && is_line_end(d.back())) d.pop_back();
  if (!d.empty() && d.back() == '^') {
    d.pop_back();
    r.reply = true;
    while (!d.empty() && is_line_end(d.back())) d.pop_back();
  }
  r.text = std::move(d);
  return r;
}

NetworkRequest parse_request(const std::string& datagram) {
  return parse_request(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
}

std::string describe_request(const NetworkRequest& r) {
  auto with_value = [&r](const char* name) { return std::string(name) + " " + std::to_string(r.value); };
  auto printable = [](const std::string& s) {
    std::string out;
    for (char c : s) out += (static_cast<uint8_t>(c) >= 32 && static_cast<uint8_t>(c) < 127) ? c : '.';
    return out;
  };
  switch (r.kind) {
    case RequestKind::dropped: return "dropped";
    case RequestKind::text: return std::string(r.reply ? "text with reply \"" : "text \"") + printable(r.text) + "\"";
    case RequestKind::reset: return "reset";
    case RequestKind::speed: return with_value("speed");
    case RequestKind::tone: return with_value("tone");
    case RequestKind::abort: return "abort";
    case RequestKind::exit: return "exit";
    case RequestKind::word_mode: return "word mode";
    case RequestKind::weighting: return with_value("weighting");
    case RequestKind::device: return "device \"" + printable(r.text) + "\" (ignored)";
    case RequestKind::port: return "port (ignored)";
    case RequestKind::ptt: return with_value("ptt");
    case RequestKind::ssb_way: return "ssb way (ignored)";
    case RequestKind::tune: return with_value("tune");
    case RequestKind::ptt_lead: return with_value("ptt lead");
    case RequestKind::band: return "band (ignored)";
    case RequestKind::sound_system: return "sound system " + r.text;
    case RequestKind::volume: return with_value("volume");
    case RequestKind::reply_next: return "reply next \"" + printable(r.text) + "\"";
  }
  return "dropped";
}
