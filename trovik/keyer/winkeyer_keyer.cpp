#include "trovik/keyer/winkeyer_keyer.h"

#include <algorithm>

#include "trovik/morse/element_timing.h"
#include "trovik/morse/encode_winkeyer_text.h"
#include "trovik/net/network_request.h"
#include "trovik/keyer/network_keyer.h"

namespace {

uint16_t port_base(const KeyerConfig& config) { return PORT_BASES[std::min<int>(config.port_index, 2)]; }

void tell_status(WinkeyerLink& wk) {
  std::string reply;
  winkeyer_report_status(wk.state, reply);
  wk.pty.write(reply);
}

// The buffer's next characters as element codes, after the speed changes and no-ops before
// them; false at a PTT, key or wait entry (keyed on their own), a pause or the end.
bool next_codes(WinkeyerLink& wk, ElementBuffers& buffers, uint8_t& speed) {
  WinkeyerState& s = wk.state;
  for (std::string& part : buffers.strings) part.clear();
  while (!s.buffer.empty() && !s.paused && s.host_open && !s.key_immediate) {
    const WinkeyerEntry e = s.buffer.front();
    switch (e.kind) {
      case WinkeyerEntryKind::speed: s.buffered_speed = e.a; break;
      case WinkeyerEntryKind::cancel_speed: s.buffered_speed = 0; break;
      case WinkeyerEntryKind::nop: break;
      case WinkeyerEntryKind::text:
        buffers.strings[0] = winkeyer_char_codes(e.a);
        wk.echoes.push_back(e.a);
        break;
      case WinkeyerEntryKind::merge:
        buffers.strings[0] = winkeyer_merged_codes(e.a, e.b);
        wk.echoes.push_back(e.a);
        wk.echoes.push_back(e.b);
        break;
      default:
        return false;
    }
    s.buffer.pop_front();
    if (!buffers.strings[0].empty()) {
      speed = winkeyer_speed(s);
      tell_status(wk);  // the buffer has room again: XOFF may end
      return true;
    }
  }
  return false;
}

SendOptions winkeyer_options(NetworkKeyer& net, WinkeyerLink& wk, const TypeAheadBuffer& type_ahead) {
  const WinkeyerState& s = wk.state;
  SendOptions options = network_poll_options(net, type_ahead);
  options.paris_unit = true;
  options.tone_hz = winkeyer_tone_hz(s);
  options.weighting = s.settings.weight;
  options.farnsworth_wpm = s.settings.farnsworth_wpm;
  // Dit/dah ratio 50 is 1:3; 33-66 give dashes of 2 to 4 dots.
  options.dash_percent = s.settings.ratio * 2;
  options.key_comp_ms = s.settings.key_comp;
  // PTT already on (held, or in the tail of the last send): no lead again.
  const bool ptt_up = wk.ptt_on || wk.tail_held;
  options.ptt_lead_ms = ptt_up ? 0 : std::min<int>(s.settings.lead_10ms * 10, MAX_PTT_LEAD_MS);
  options.hold_ptt = wk.ptt_on || s.settings.tail_10ms > 0;
  return options;
}

bool key_text(NetworkKeyer& net, WinkeyerLink& wk, const KeyerConfig& config, TypeAheadBuffer& type_ahead,
              Console& con, Devices& devices) {
  ElementBuffers buffers;
  uint8_t speed = 0;
  // Busy from the moment a character leaves the buffer, so the host never sees a gap.
  wk.state.sending = true;
  if (!next_codes(wk, buffers, speed)) {
    wk.state.sending = false;
    tell_status(wk);
    return true;
  }
  SendOptions options = winkeyer_options(net, wk, type_ahead);
  options.at_mark = [&wk] {
    if (wk.echoes.empty()) return;
    std::string echo;
    winkeyer_echo(wk.state, wk.echoes.front(), echo);
    wk.echoes.pop_front();
    wk.pty.write(echo);
  };
  options.refill = [&wk](ElementBuffers& next, uint8_t& next_speed) { return next_codes(wk, next, next_speed); };
  wk.tail_held = false;
  const bool completed = send_elements(buffers, Wpm(speed), CalibrationFactor(config.calibration_factor),
                                       PortBase(port_base(config)), type_ahead, config.sound_on, con, devices, options);
  wk.state.sending = false;
  wk.echoes.clear();
  const uint64_t tail = TIMER_HZ * wk.state.settings.tail_10ms / 100;
  if (completed && !wk.ptt_on && tail > 0) {
    wk.tail_held = true;
    // From the end of the send, the last character's gap included: text that comes within
    // the tail goes out with PTT still on and no lead.
    wk.tail_end = devices.clock->read_timer_counter() + tail;
  }
  tell_status(wk);
  return completed;
}

// Key down (or up) for `seconds`, at most the tune limit, while `go_on` holds.
bool hold(NetworkKeyer& net, WinkeyerLink& wk, bool down, int seconds, const std::function<bool()>& go_on,
          const KeyerConfig& config, TypeAheadBuffer& type_ahead, Console& con, Devices& devices) {
  if (seconds <= 0) return true;
  const ElementBuffers buffers = held_units(seconds, down);
  SendOptions options = winkeyer_options(net, wk, type_ahead);
  options.hold_ptt = wk.ptt_on;  // no tail after a held key or a wait
  // A held key is no element: no weighting, dash ratio or compensation, and real seconds.
  options.paris_unit = false;
  options.weighting = WEIGHTING_NEUTRAL;
  options.dash_percent = 100;
  options.key_comp_ms = 0;
  wk.tail_held = false;
  const std::function<bool()> base = options.poll;
  options.poll = [base, go_on] { return base() && (!go_on || go_on()); };
  (down ? wk.state.key_down : wk.state.waiting) = true;
  tell_status(wk);
  const bool completed = send_elements(buffers, Wpm(HOLD_UNIT_WPM), CalibrationFactor(1),
                                       PortBase(port_base(config)), type_ahead, config.sound_on && down, con, devices,
                                       options);
  wk.state.key_down = wk.state.waiting = false;
  tell_status(wk);
  return completed;
}

}  // namespace

void attach_winkeyer(NetworkKeyer& net, WinkeyerLink& wk) {
  net.winkeyer = &wk;
  net.poll_serial = [&wk] { return poll_winkeyer(wk); };
  net.serial_fd = wk.pty.fd();
}

bool poll_winkeyer(WinkeyerLink& wk) {
  const std::string in = wk.pty.read_waiting();
  if (in.empty()) return false;
  WinkeyerState& s = wk.state;
  const bool was_open = s.host_open;
  std::string reply;
  bool stop = false;
  for (char c : in) {
    winkeyer_take_byte(s, static_cast<uint8_t>(c), reply);
    if (s.clear_requested) {
      s.clear_requested = false;
      stop = stop || s.sending || s.waiting || s.key_down;
      if (wk.ptt_on || wk.tail_held) wk.release_due = true;
      wk.ptt_on = false;
      wk.tail_held = false;
    }
  }
  // A host that opens anew gets a fresh start: nothing of an earlier session is echoed, and
  // what a closing host left unread is dropped, so the next one reads only its own answers.
  if (s.host_open && !was_open) wk.echoes.clear();
  if (was_open && !s.host_open) wk.pty.discard_unread();
  winkeyer_report_status(s, reply);
  wk.pty.write(reply);
  return stop;
}

bool winkeyer_due(const WinkeyerLink& wk) {
  const WinkeyerState& s = wk.state;
  const bool tail_over = wk.tail_held && wk.clock != nullptr && wk.clock->read_timer_counter() >= wk.tail_end;
  return wk.release_due || tail_over || s.key_immediate || (s.host_open && !s.paused && !s.buffer.empty());
}

int winkeyer_rest_ms(const WinkeyerLink& wk, int most) {
  if (!wk.tail_held || wk.clock == nullptr) return most;
  const uint64_t now = wk.clock->read_timer_counter();
  if (now >= wk.tail_end) return 0;
  const uint64_t ms = (wk.tail_end - now) * 1000 / TIMER_HZ + 1;
  return ms < static_cast<uint64_t>(most) ? static_cast<int>(ms) : most;
}

bool run_winkeyer(NetworkKeyer& net, WinkeyerLink& wk, const KeyerConfig& config, TypeAheadBuffer& type_ahead,
                  Console& con, Devices& devices) {
  WinkeyerState& s = wk.state;
  wk.clock = devices.clock;
  // The tail ran out with nothing more to key: PTT off.
  if (wk.tail_held && devices.clock->read_timer_counter() >= wk.tail_end && (s.buffer.empty() || s.paused)) {
    wk.tail_held = false;
    wk.release_due = true;
  }
  if (wk.release_due) {
    wk.release_due = false;
    if (devices.key_line != nullptr) devices.key_line->write_port_control(port_base(config), CONTROL_RELEASE);
  }
  if (s.key_immediate) {
    // Tune: down until the host lets go, capped as every key-down is.
    const bool completed =
        hold(net, wk, true, MAX_TUNE_SECONDS, [&s] { return s.key_immediate; }, config, type_ahead, con, devices);
    const bool let_go = !s.key_immediate;
    s.key_immediate = false;
    return completed || let_go;
  }
  if (!winkeyer_due(wk)) return true;
  const WinkeyerEntry e = s.buffer.front();
  switch (e.kind) {
    case WinkeyerEntryKind::ptt:
      s.buffer.pop_front();
      wk.ptt_on = e.a != 0;
      wk.tail_held = false;
      // PTT follows the port's STROBE line, as the network keyer's does.
      if (devices.key_line != nullptr)
        devices.key_line->write_port_control(port_base(config), wk.ptt_on ? CONTROL_KEY_UP : CONTROL_RELEASE);
      tell_status(wk);
      return true;
    case WinkeyerEntryKind::key:
      s.buffer.pop_front();
      return hold(net, wk, true, e.a, nullptr, config, type_ahead, con, devices);
    case WinkeyerEntryKind::wait:
      s.buffer.pop_front();
      return hold(net, wk, false, e.a, nullptr, config, type_ahead, con, devices);
    default:
      return key_text(net, wk, config, type_ahead, con, devices);
  }
}
