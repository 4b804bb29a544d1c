// The WinKeyer 2 serial host protocol as a keyer answers it: bytes from the host in, replies
// out, and a buffer of what to key. Pure: nothing here keys, waits or opens a port; the
// driver that keys the buffer reports back what it is doing (sending, waiting, key down).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

constexpr uint8_t WINKEYER_VERSION = 23;  // what host open answers: a WK2 of firmware 2.3
constexpr size_t WINKEYER_BUFFER_SIZE = 128;
// The host is told to stop (XOFF in the status byte) above two thirds of the buffer.
constexpr size_t WINKEYER_XOFF_ABOVE = WINKEYER_BUFFER_SIZE * 2 / 3;
constexpr int WINKEYER_MIN_WPM = 5;
constexpr int WINKEYER_MAX_WPM = 99;

// Status byte: always 110 in the top bits.
constexpr uint8_t WK_STATUS = 0xC0;
constexpr uint8_t WK_STATUS_XOFF = 0x01;
constexpr uint8_t WK_STATUS_BUSY = 0x04;
constexpr uint8_t WK_STATUS_KEYDOWN = 0x08;  // WK1 mode only; in WK2 mode bit 3 stays 0
constexpr uint8_t WK_STATUS_WAIT = 0x10;
constexpr uint8_t WK_MODE_SERIAL_ECHO = 0x04;  // mode register bit: echo each character sent

// One thing in the keyer's buffer, in the order the host sent it.
enum class WinkeyerEntryKind {
  text,          // a = the character
  merge,         // a, b: two characters keyed as one (a prosign)
  ptt,           // a = 1 on, 0 off
  key,           // a = seconds of key down
  wait,          // a = seconds of key up
  speed,         // a = wpm until cancelled
  cancel_speed,  // back to the speed set by the immediate command
  nop,
};
struct WinkeyerEntry {
  WinkeyerEntryKind kind = WinkeyerEntryKind::nop;
  uint8_t a = 0;
  uint8_t b = 0;
  bool operator==(const WinkeyerEntry&) const = default;
};

// The values load defaults sets and get values reports, in that block's order.
struct WinkeyerSettings {
  uint8_t mode_register = 0;
  uint8_t speed_wpm = 20;
  uint8_t sidetone = 5;      // low 4 bits n: 4000 / n Hz
  uint8_t weight = 50;       // 10-90, 50 neutral
  uint8_t lead_10ms = 0;     // PTT lead and tail, 10 ms units
  uint8_t tail_10ms = 0;
  uint8_t min_wpm = 10;      // speed pot: lowest speed and range
  uint8_t wpm_range = 25;
  uint8_t extension = 0;     // first extension (accepted, not used)
  uint8_t key_comp = 0;      // ms added to each element, taken from the gap after it
  uint8_t farnsworth_wpm = 0;
  uint8_t paddle_setpoint = 50;
  uint8_t ratio = 50;        // dit/dah: 50 is 1:3, 33-66 taken
  uint8_t pin_config = 5;
  uint8_t pot_range = 0xFF;
  bool operator==(const WinkeyerSettings&) const = default;
};

struct WinkeyerState {
  // The command whose argument bytes are being read, and those read so far.
  bool in_command = false;
  uint8_t command = 0;
  size_t args_wanted = 0;
  std::vector<uint8_t> args;

  bool host_open = false;
  bool wk2_mode = false;
  WinkeyerSettings settings;
  uint8_t buffered_speed = 0;  // 0: none; else the speed of a buffered speed change
  bool paused = false;
  bool key_immediate = false;  // the host holds the key down (tune)
  std::deque<WinkeyerEntry> buffer;
  bool clear_requested = false;  // the send under way must stop now; the driver clears it

  // Set by the driver: what the keyer is doing now.
  bool sending = false;
  bool waiting = false;
  bool key_down = false;

  uint8_t status_sent = 0;  // the status byte the host was last told (0: none yet)
};

// Back to the state a WinKeyer has at power up (host closed, defaults, empty buffer).
void winkeyer_reset(WinkeyerState& wk);

// Takes one byte from the host; what the keyer answers is appended to `reply`.
void winkeyer_take_byte(WinkeyerState& wk, uint8_t byte, std::string& reply);

// The argument bytes a command takes after its own byte (for admin and pointer commands,
// after their first argument: `first`). Commands 0x20 and above are text: 0.
size_t winkeyer_argument_count(uint8_t command);
size_t winkeyer_admin_more(uint8_t sub);

uint8_t winkeyer_status(const WinkeyerState& wk);
// Appends the status byte when the host is open and busy, XOFF, wait or key down changed
// since the host was last told: a WinKeyer reports these without being asked.
void winkeyer_report_status(WinkeyerState& wk, std::string& reply);

// The speed the buffer is keyed at now: a buffered change, else the host's speed.
uint8_t winkeyer_speed(const WinkeyerState& wk);
int winkeyer_tone_hz(const WinkeyerState& wk);
// Appends the echo of a character as it starts to be keyed, when serial echo is on.
void winkeyer_echo(const WinkeyerState& wk, uint8_t character, std::string& reply);
