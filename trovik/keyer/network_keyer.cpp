#include "trovik/keyer/network_keyer.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "trovik/morse/element_timing.h"
#include "trovik/morse/encode_network_text.h"

namespace {

const std::string LINE_END = "\r\n";
const std::string BREAK_REPLY = "break\r\n";

std::string sender_text(const sockaddr_in& from) {
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(from.sin_port));
}

void log_line(NetworkKeyer& net, const sockaddr_in& from, const std::string& what) {
  if (net.log == nullptr) return;
  std::fprintf(net.log, "trovik: %s %s\n", sender_text(from).c_str(), what.c_str());
  std::fflush(net.log);
}

// Why a datagram is no request, for the verbose log: its size, or its first bytes shown.
std::string dropped_reason(const std::string& datagram, bool oversized) {
  if (oversized) return "dropped: longer than " + std::to_string(MAX_REQUEST_BYTES) + " bytes";
  if (datagram.empty()) return "dropped: an empty datagram";
  std::string shown;
  for (size_t i = 0; i < datagram.size() && i < 24; ++i) {
    unsigned char c = static_cast<unsigned char>(datagram[i]);
    if (c == 27) {
      shown += "ESC ";
    } else if (c < 32 || c >= 127 || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (datagram.size() > 24) shown += "...";
  return "dropped: not a request trovik takes, or a value out of its range: \"" + shown + "\"";
}

uint16_t port_base(const KeyerConfig& config) { return PORT_BASES[std::min<int>(config.port_index, 2)]; }

// The client's -50..50 on the engine's 20..80, as keying daemons scale it.
int engine_weighting(int32_t client_weighting) { return WEIGHTING_NEUTRAL + client_weighting * 3 / 5; }

void answer(NetworkKeyer& net, const sockaddr_in& to, const std::string& bytes) {
  net.listener.send_to(to, bytes);
}

bool tune_waiting(const NetworkKeyer& net) {
  for (const NetworkItem& item : net.queue)
    if (item.request.kind == RequestKind::tune) return true;
  return false;
}

bool same_client(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void take_request(NetworkKeyer& net, NetworkRequest request, const sockaddr_in& from, size_t keys_waiting) {
  switch (request.kind) {
    case RequestKind::dropped:
      ++net.dropped_bad;
      return;
    case RequestKind::abort:
      net.abort_pending = true;
      break_network_replies(net);
      return;
    case RequestKind::exit:
      // Only without a screen: with one, the user at the keyboard decides when trovik ends.
      if (net.headless) {
        net.exit_requested = true;
        net.abort_pending = true;
      }
      return;
    case RequestKind::reply_next:
      net.reply_next_set = true;
      net.reply_next = "h" + request.text + LINE_END;
      net.reply_next_from = from;
      return;
    case RequestKind::tune:
      // Tunes never chain: however many arrive at once, one carrier of at most its limit.
      if (net.tune_keyed || tune_waiting(net)) {
        log_line(net, from, "tune while a tune is keyed or waiting: dropped");
        return;
      }
      break;
    default:
      break;
  }
  if (net.queue.size() >= NETWORK_QUEUE_LIMIT) {
    ++net.dropped_full;
    log_line(net, from, "queue full (" + std::to_string(NETWORK_QUEUE_LIMIT) + " waiting): dropped");
    return;
  }
  NetworkItem item;
  item.from = from;
  item.keys_before = net.keys_taken + keys_waiting;
  if (request.kind == RequestKind::text) {
    if (request.reply) {
      item.reply = request.text + LINE_END;
    } else if (net.reply_next_set) {
      item.reply = net.reply_next;
      item.from = net.reply_next_from;
    }
    // An "h" request answers the one text that follows it.
    net.reply_next_set = false;
  }
  item.request = std::move(request);
  net.queue.push_back(std::move(item));
}

void send_current_reply(NetworkKeyer& net) {
  if (!net.current_reply.empty()) answer(net, net.current_from, net.current_reply);
  net.current_reply.clear();
}

// The keyer keys `text` in as many sends as it needs, each starting at the speed the last
// one's speed marks left.
bool key_text(NetworkKeyer& net, const std::string& text, KeyerConfig& config,
              TypeAheadBuffer& type_ahead, Console& con, Devices& devices) {
  ElementBuffers buffers;
  uint8_t speed = config.speed_wpm;
  bool first = true;
  for (size_t at = 0; at < text.size();) {
    at = encode_network_text(text, at, buffers);
    SendOptions options = network_poll_options(net, type_ahead);
    options.tone_hz = net.settings.tone_hz;
    options.weighting = net.settings.weighting;
    options.paris_unit = true;  // a client's speed is a PARIS speed
    options.ptt_lead_ms = first && !net.ptt_on ? net.settings.ptt_lead_ms : 0;
    options.hold_ptt = net.ptt_on || at < text.size();  // no PTT drop between pieces
    // The reply goes out as the last element ends, as a keying daemon's does; the closing
    // gap still keeps the next text a character's space away.
    if (at >= text.size()) options.at_last_key_up = [&net] { send_current_reply(net); };
    if (!send_elements(buffers, Wpm(speed), CalibrationFactor(config.calibration_factor), PortBase(port_base(config)), type_ahead,
                       config.sound_on && net.settings.sound_on, con, devices, options))
      return false;
    speed = speed_after_marks(buffers, speed);
    first = false;
  }
  return true;
}

// Key down for `seconds`, at most the tune limit.
bool tune(NetworkKeyer& net, int32_t seconds, KeyerConfig& config, TypeAheadBuffer& type_ahead,
          Console& con, Devices& devices) {
  if (seconds <= 0) return true;
  const ElementBuffers buffers = held_units(seconds, true);
  SendOptions options = network_poll_options(net, type_ahead);
  options.tone_hz = net.settings.tone_hz;
  options.ptt_lead_ms = net.ptt_on ? 0 : net.settings.ptt_lead_ms;
  options.hold_ptt = net.ptt_on;
  net.tune_keyed = true;
  bool completed = send_elements(buffers, Wpm(HOLD_UNIT_WPM), CalibrationFactor(1), PortBase(port_base(config)),
                                 type_ahead, config.sound_on && net.settings.sound_on, con, devices, options);
  net.tune_keyed = false;
  return completed;
}

}  // namespace

ElementBuffers held_units(int32_t seconds, bool down) {
  ElementBuffers buffers;
  seconds = std::clamp<int32_t>(seconds, 0, MAX_TUNE_SECONDS);
  const SpeedEntry& unit = speed_entry(HOLD_UNIT_WPM);
  size_t units = static_cast<size_t>(static_cast<uint64_t>(seconds) * TIMER_HZ /
                                     (uint64_t{unit.period_count} * unit.period_ticks));
  for (int s = 0; s < ELEMENT_STRING_COUNT && units > 0; ++s) {
    const size_t n = std::min<size_t>(units, ELEMENT_STRING_FILL);
    buffers.strings[s].assign(n, down ? '1' : '0');
    units -= n;
  }
  return buffers;
}

void init_network_settings(NetworkKeyer& net, const KeyerConfig& config) {
  net.start = NetworkSettings{};
  net.start.speed_wpm = config.speed_wpm;
  net.settings = net.start;
}

void poll_network(NetworkKeyer& net, size_t keys_waiting) {
  if (net.poll_serial && net.poll_serial()) {
    // A clear from the WinKeyer host: key and PTT up now, as for an abort request.
    net.abort_pending = true;
    if (net.key_line != nullptr) net.key_line->release_all();
  }
  std::string datagram;
  sockaddr_in from{};
  bool oversized = false;
  for (int i = 0; i < NETWORK_READS_PER_POLL; ++i) {
    uint64_t outside_before = net.listener.dropped_out_of_range();
    bool got = net.listener.receive(&datagram, &from, &oversized);
    if (uint64_t outside = net.listener.dropped_out_of_range() - outside_before; outside > 0)
      log_line(net, net.listener.last_out_of_range(),
               "dropped: from outside the listening address's network (" + std::to_string(outside) + " datagrams)");
    if (!got) break;
    NetworkRequest request = oversized ? NetworkRequest{} : parse_request(datagram);
    log_line(net, from, request.kind == RequestKind::dropped ? dropped_reason(datagram, oversized) : describe_request(request));
    take_request(net, std::move(request), from, keys_waiting);
  }
}

bool wait_for_clients(const NetworkKeyer& net, int ms) {
  pollfd fds[2];
  nfds_t n = 0;
  if (net.listener.is_open()) fds[n++] = {net.listener.fd(), POLLIN, 0};
  if (net.serial_fd >= 0) fds[n++] = {net.serial_fd, POLLIN, 0};
  if (n == 0) {
    poll(nullptr, 0, ms);
    return false;
  }
  return poll(fds, n, ms) > 0;
}

bool network_item_due(const NetworkKeyer& net) {
  return !net.queue.empty() && net.queue.front().keys_before <= net.keys_taken;
}

SendOptions network_poll_options(NetworkKeyer& net, const TypeAheadBuffer& type_ahead) {
  SendOptions options;
  options.hold_ptt = net.ptt_on;
  net.abort_pending = false;
  options.poll = [&net, &type_ahead] {
    poll_network(net, type_ahead.count);
    return !net.abort_pending;
  };
  return options;
}

void break_network_replies(NetworkKeyer& net) {
  std::vector<sockaddr_in> answered;
  auto answer_break = [&](const sockaddr_in& to) {
    // One "break" per client that waits: the reply it waited for will not come.
    for (const sockaddr_in& a : answered)
      if (same_client(a, to)) return;
    answer(net, to, BREAK_REPLY);
    answered.push_back(to);
  };
  if (!net.current_reply.empty()) answer_break(net.current_from);
  for (const NetworkItem& item : net.queue)
    if (!item.reply.empty()) answer_break(item.from);
  if (net.reply_next_set) answer_break(net.reply_next_from);
  net.current_reply.clear();
  net.reply_next_set = false;
  net.queue.clear();
  net.ptt_on = false;
  // Key and PTT up now on every port, not at the send's next look: a held PTT has no send
  // to end it, and it may be held on a port the screen has since switched away from.
  if (net.key_line != nullptr) net.key_line->release_all();
}

bool run_network_item(NetworkKeyer& net, const NetworkItem& item, KeyerConfig& config,
                      TypeAheadBuffer& type_ahead, Console& con, Devices& devices) {
  const NetworkRequest& r = item.request;
  NetworkSettings& s = net.settings;
  bool completed = true;
  switch (r.kind) {
    case RequestKind::text:
      net.current_reply = item.reply;
      net.current_from = item.from;
      completed = key_text(net, r.text, config, type_ahead, con, devices);
      if (!completed) break;  // answered "break" below
      send_current_reply(net);  // a text with nothing to key is answered at once
      break;
    case RequestKind::reset:
      s = net.start;
      config.speed_wpm = net.start.speed_wpm;
      if (net.ptt_on && devices.key_line != nullptr) devices.key_line->write_port_control(port_base(config), CONTROL_RELEASE);
      net.ptt_on = false;
      break;
    case RequestKind::speed:
      config.speed_wpm = static_cast<uint8_t>(r.value);
      break;
    case RequestKind::tone:
      s.sound_on = r.value != 0;
      if (r.value != 0) s.tone_hz = r.value;
      break;
    case RequestKind::weighting:
      s.weighting = engine_weighting(r.value);
      break;
    case RequestKind::ptt_lead:
      s.ptt_lead_ms = r.value;
      break;
    case RequestKind::ptt:
      // PTT follows the port's STROBE line: on from a key-up write until the release.
      net.ptt_on = r.value != 0;
      if (devices.key_line != nullptr)
        devices.key_line->write_port_control(port_base(config), net.ptt_on ? CONTROL_KEY_UP : CONTROL_RELEASE);
      break;
    case RequestKind::tune:
      completed = tune(net, r.value, config, type_ahead, con, devices);
      break;
    default:
      break;  // accepted and ignored: word mode, device, port, SSB way, band, sound, volume
  }
  // An abort also ends a held PTT: after an abort the transmitter is left unkeyed.
  if (!completed) break_network_replies(net);
  return completed;
}
