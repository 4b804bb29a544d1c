// Bytes 0x00-0x1F start a command, which then takes a fixed number of argument bytes (any
// value); 0x20-0x7F outside a command are text. What a keyer without paddles, EEPROM,
// stored messages or a baud rate to switch cannot do is still read whole and answered as a
// WinKeyer answers it, so the host's byte stream never loses its place.
#include "trovik/net/winkeyer_protocol.h"

namespace {

enum Admin : uint8_t {
  ADMIN_CALIBRATE = 0x00,
  ADMIN_RESET = 0x01,
  ADMIN_HOST_OPEN = 0x02,
  ADMIN_HOST_CLOSE = 0x03,
  ADMIN_ECHO = 0x04,
  ADMIN_PADDLE_A2D = 0x05,
  ADMIN_SPEED_A2D = 0x06,
  ADMIN_GET_VALUES = 0x07,
  ADMIN_GET_CAL = 0x09,
  ADMIN_WK1_MODE = 0x0A,
  ADMIN_WK2_MODE = 0x0B,
  ADMIN_DUMP_EEPROM = 0x0C,
  ADMIN_LOAD_EEPROM = 0x0D,
  ADMIN_SEND_MESSAGE = 0x0E,
  ADMIN_LOAD_X1MODE = 0x0F,
};

enum Command : uint8_t {
  CMD_ADMIN = 0x00,
  CMD_SIDETONE = 0x01,
  CMD_SPEED = 0x02,
  CMD_WEIGHT = 0x03,
  CMD_PTT_TIMES = 0x04,
  CMD_POT_SETUP = 0x05,
  CMD_PAUSE = 0x06,
  CMD_GET_POT = 0x07,
  CMD_BACKSPACE = 0x08,
  CMD_PIN_CONFIG = 0x09,
  CMD_CLEAR = 0x0A,
  CMD_KEY_IMMEDIATE = 0x0B,
  CMD_HSCW = 0x0C,
  CMD_FARNSWORTH = 0x0D,
  CMD_MODE = 0x0E,
  CMD_LOAD_DEFAULTS = 0x0F,
  CMD_EXTENSION = 0x10,
  CMD_KEY_COMP = 0x11,
  CMD_PADDLE_SWITCHPOINT = 0x12,
  CMD_NULL = 0x13,
  CMD_SOFTWARE_PADDLE = 0x14,
  CMD_STATUS = 0x15,
  CMD_POINTER = 0x16,
  CMD_RATIO = 0x17,
  CMD_PTT_BUFFERED = 0x18,
  CMD_KEY_BUFFERED = 0x19,
  CMD_WAIT = 0x1A,
  CMD_MERGE = 0x1B,
  CMD_SPEED_BUFFERED = 0x1C,
  CMD_HSCW_BUFFERED = 0x1D,
  CMD_CANCEL_SPEED = 0x1E,
  CMD_NOP_BUFFERED = 0x1F,
};

constexpr size_t LOAD_DEFAULTS_BYTES = 15;
constexpr size_t EEPROM_BYTES = 256;

// Argument bytes after the command byte, by command (0x00-0x1F).
constexpr uint8_t ARGUMENTS[32] = {
    1, 1, 1, 1, 2, 3, 1, 0,   // admin, sidetone, speed, weight, PTT times, pot setup, pause, get pot
    0, 1, 0, 1, 1, 1, 1, LOAD_DEFAULTS_BYTES,  // backspace, pin config, clear, key, HSCW, Farnsworth, mode, defaults
    1, 1, 1, 0, 1, 0, 1, 1,   // extension, key comp, switchpoint, null, paddle, status, pointer, ratio
    1, 1, 1, 2, 1, 1, 0, 0,   // PTT, key, wait, merge, speed, HSCW speed, cancel speed, NOP (buffered)
};

void put_settings(const WinkeyerSettings& s, std::string& reply) {
  for (uint8_t v : {s.mode_register, s.speed_wpm, s.sidetone, s.weight, s.lead_10ms, s.tail_10ms, s.min_wpm,
                    s.wpm_range, s.extension, s.key_comp, s.farnsworth_wpm, s.paddle_setpoint, s.ratio,
                    s.pin_config, s.pot_range})
    reply += static_cast<char>(v);
}

void load_settings(WinkeyerState& wk, const std::vector<uint8_t>& a) {
  WinkeyerSettings& s = wk.settings;
  s.mode_register = a[0];
  if (a[1] >= WINKEYER_MIN_WPM && a[1] <= WINKEYER_MAX_WPM) s.speed_wpm = a[1];
  s.sidetone = a[2];
  s.weight = a[3];
  s.lead_10ms = a[4];
  s.tail_10ms = a[5];
  s.min_wpm = a[6];
  s.wpm_range = a[7];
  s.extension = a[8];
  s.key_comp = a[9];
  s.farnsworth_wpm = a[10];
  s.paddle_setpoint = a[11];
  if (a[12] >= 33 && a[12] <= 66) s.ratio = a[12];
  s.pin_config = a[13];
  s.pot_range = a[14];
  wk.buffered_speed = 0;
}

void clear_buffer(WinkeyerState& wk) {
  wk.buffer.clear();
  wk.buffered_speed = 0;
  wk.paused = false;
  wk.key_immediate = false;
  wk.clear_requested = true;
}

void queue(WinkeyerState& wk, WinkeyerEntry entry) {
  // A full buffer drops what comes: the host was told XOFF long before.
  if (wk.host_open && wk.buffer.size() < WINKEYER_BUFFER_SIZE) wk.buffer.push_back(entry);
}

// The speed pot is not there: it reads as set to the speed the keyer keys at, within the
// range the host gave it, as six bits after the 0x80 tag.
uint8_t pot_reading(const WinkeyerState& wk) {
  const int speed = winkeyer_speed(wk);
  int v = speed - wk.settings.min_wpm;
  if (v < 0) v = 0;
  if (v > wk.settings.wpm_range) v = wk.settings.wpm_range;
  return static_cast<uint8_t>(0x80 | (v & 0x3F));
}

void run_admin(WinkeyerState& wk, const std::vector<uint8_t>& a, std::string& reply) {
  switch (a[0]) {
    case ADMIN_RESET:
      winkeyer_reset(wk);
      wk.clear_requested = true;
      break;
    case ADMIN_HOST_OPEN:
      wk.host_open = true;
      wk.status_sent = 0;
      reply += static_cast<char>(WINKEYER_VERSION);
      break;
    case ADMIN_HOST_CLOSE:
      clear_buffer(wk);
      wk.host_open = false;
      break;
    case ADMIN_ECHO:
      reply += static_cast<char>(a[1]);
      break;
    case ADMIN_PADDLE_A2D:
    case ADMIN_SPEED_A2D:
    case ADMIN_GET_CAL:
      reply += '\0';  // no converter to read
      break;
    case ADMIN_GET_VALUES:
      put_settings(wk.settings, reply);
      break;
    case ADMIN_WK1_MODE:
      wk.wk2_mode = false;
      break;
    case ADMIN_WK2_MODE:
      wk.wk2_mode = true;
      break;
    case ADMIN_DUMP_EEPROM:
      // No stored settings or messages: an empty memory.
      reply += std::string(EEPROM_BYTES, '\0');
      break;
    default:
      break;  // calibrate, EEPROM load, standalone message, X1 mode, firmware, baud: accepted
  }
}

void run_command(WinkeyerState& wk, uint8_t command, const std::vector<uint8_t>& a, std::string& reply) {
  WinkeyerSettings& s = wk.settings;
  switch (command) {
    case CMD_ADMIN: run_admin(wk, a, reply); break;
    case CMD_SIDETONE: s.sidetone = a[0]; break;
    case CMD_SPEED:
      // 0 hands the speed to the pot, which reads as the speed already set. Either ends a
      // buffered speed change.
      if (a[0] != 0 && (a[0] < WINKEYER_MIN_WPM || a[0] > WINKEYER_MAX_WPM)) break;
      if (a[0] != 0) s.speed_wpm = a[0];
      wk.buffered_speed = 0;
      break;
    case CMD_WEIGHT:
      if (a[0] >= 10 && a[0] <= 90) s.weight = a[0];
      break;
    case CMD_PTT_TIMES:
      s.lead_10ms = a[0];
      s.tail_10ms = a[1];
      break;
    case CMD_POT_SETUP:
      s.min_wpm = a[0];
      s.wpm_range = a[1];
      break;
    case CMD_PAUSE: wk.paused = a[0] != 0; break;
    case CMD_GET_POT: reply += static_cast<char>(pot_reading(wk)); break;
    case CMD_BACKSPACE:
      if (!wk.buffer.empty() && wk.buffer.back().kind == WinkeyerEntryKind::text) wk.buffer.pop_back();
      break;
    case CMD_PIN_CONFIG: s.pin_config = a[0]; break;
    case CMD_CLEAR: clear_buffer(wk); break;
    case CMD_KEY_IMMEDIATE: wk.key_immediate = wk.host_open && a[0] != 0; break;
    case CMD_FARNSWORTH: s.farnsworth_wpm = a[0]; break;
    case CMD_MODE: s.mode_register = a[0]; break;
    case CMD_LOAD_DEFAULTS: load_settings(wk, a); break;
    case CMD_EXTENSION: s.extension = a[0]; break;
    case CMD_KEY_COMP: s.key_comp = a[0]; break;
    case CMD_PADDLE_SWITCHPOINT: s.paddle_setpoint = a[0]; break;
    case CMD_STATUS: reply += static_cast<char>(winkeyer_status(wk)); break;
    case CMD_RATIO:
      if (a[0] >= 33 && a[0] <= 66) s.ratio = a[0];
      break;
    case CMD_PTT_BUFFERED: queue(wk, {WinkeyerEntryKind::ptt, static_cast<uint8_t>(a[0] != 0), 0}); break;
    case CMD_KEY_BUFFERED: queue(wk, {WinkeyerEntryKind::key, a[0], 0}); break;
    case CMD_WAIT: queue(wk, {WinkeyerEntryKind::wait, a[0], 0}); break;
    case CMD_MERGE: queue(wk, {WinkeyerEntryKind::merge, a[0], a[1]}); break;
    case CMD_SPEED_BUFFERED:
      if (a[0] >= WINKEYER_MIN_WPM && a[0] <= WINKEYER_MAX_WPM) queue(wk, {WinkeyerEntryKind::speed, a[0], 0});
      break;
    case CMD_CANCEL_SPEED: queue(wk, {WinkeyerEntryKind::cancel_speed, 0, 0}); break;
    case CMD_NOP_BUFFERED: queue(wk, {WinkeyerEntryKind::nop, 0, 0}); break;
    default:
      break;  // HSCW and its buffered speed, null, software paddle, pointer: accepted
  }
}

}  // namespace

void winkeyer_reset(WinkeyerState& wk) {
  const bool sending = wk.sending, waiting = wk.waiting, key_down = wk.key_down;
  wk = WinkeyerState{};
  wk.sending = sending;
  wk.waiting = waiting;
  wk.key_down = key_down;
}

size_t winkeyer_argument_count(uint8_t command) { return command < 32 ? ARGUMENTS[command] : 0; }

size_t winkeyer_admin_more(uint8_t sub) {
  switch (sub) {
    case ADMIN_CALIBRATE:
    case ADMIN_ECHO:
    case ADMIN_SEND_MESSAGE:
    case ADMIN_LOAD_X1MODE: return 1;
    case ADMIN_LOAD_EEPROM: return EEPROM_BYTES;
    default: return 0;
  }
}

void winkeyer_take_byte(WinkeyerState& wk, uint8_t byte, std::string& reply) {
  if (!wk.in_command) {
    if (byte >= 0x20) {
      if (byte < 0x80) queue(wk, {WinkeyerEntryKind::text, byte, 0});
      return;
    }
    wk.command = byte;
    wk.args.clear();
    wk.args_wanted = winkeyer_argument_count(byte);
    wk.in_command = wk.args_wanted > 0;
    if (!wk.in_command) run_command(wk, byte, wk.args, reply);
    return;
  }
  wk.args.push_back(byte);
  // The first argument of an admin or pointer command says how many more follow.
  if (wk.args.size() == 1 && wk.command == CMD_ADMIN) wk.args_wanted += winkeyer_admin_more(byte);
  if (wk.args.size() == 1 && wk.command == CMD_POINTER && byte != 0) wk.args_wanted += 1;
  if (wk.args.size() < wk.args_wanted) return;
  wk.in_command = false;
  run_command(wk, wk.command, wk.args, reply);
}

uint8_t winkeyer_status(const WinkeyerState& wk) {
  uint8_t s = WK_STATUS;
  if (wk.buffer.size() > WINKEYER_XOFF_ABOVE) s |= WK_STATUS_XOFF;
  if (wk.sending || wk.key_down || !wk.buffer.empty()) s |= WK_STATUS_BUSY;
  if (wk.key_down && !wk.wk2_mode) s |= WK_STATUS_KEYDOWN;
  if (wk.waiting) s |= WK_STATUS_WAIT;
  return s;
}

void winkeyer_report_status(WinkeyerState& wk, std::string& reply) {
  if (!wk.host_open) return;
  const uint8_t now = winkeyer_status(wk);
  // The first report after host open is of a change from idle.
  const uint8_t before = wk.status_sent == 0 ? WK_STATUS : wk.status_sent;
  if (now != before) reply += static_cast<char>(now);
  wk.status_sent = now;
}

uint8_t winkeyer_speed(const WinkeyerState& wk) {
  return wk.buffered_speed != 0 ? wk.buffered_speed : wk.settings.speed_wpm;
}

int winkeyer_tone_hz(const WinkeyerState& wk) {
  const int n = wk.settings.sidetone & 0x0F;
  return n == 0 ? 4000 : 4000 / n;
}

void winkeyer_echo(const WinkeyerState& wk, uint8_t character, std::string& reply) {
  if (wk.settings.mode_register & WK_MODE_SERIAL_ECHO) reply += static_cast<char>(character);
}
