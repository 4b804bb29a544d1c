// trovik's environment settings, read once at start into the settings of the devices it opens:
//   TROVIK_LPT1, TROVIK_LPT2, TROVIK_LPT3  the device keyed for LPT1..LPT3: a ppdev parallel
//       port (defaults /dev/parport0, /dev/parport1, /dev/parport2), a serial port
//       (/dev/ttyS0, /dev/ttyUSB0, /dev/serial/by-id/...; key on DTR, PTT on RTS) or none;
//       unset or empty keeps the default.
//   TROVIK_KEY_LOG=<file>  appends one line per control write: microseconds since start,
//       the register address (e.g. 0x37a) and the value.
//   TROVIK_SOUND  the side tone: auto (default; PulseAudio, else ALSA, else none), pulse,
//       alsa, oss, console (PC speaker on a Linux console), null, off or none; anything else
//       is refused at start.
//   TROVIK_PTT_LIMIT=SECONDS  how long PTT may stay on with nothing keyed (1-3600, 30).
//   TROVIK_LISTEN=[ADDR:]PORT  the network keyer's address, as --listen.
//   TROVIK_VERBOSE  set and not "0": trovik --serve logs one line per request to stderr.
#pragma once

#include <string>

#include "platform/devices/real_devices.h"

constexpr uint64_t DEFAULT_PTT_LIMIT_SECONDS = 30;
constexpr int64_t MAX_PTT_LIMIT_SECONDS = 3600;
// TROVIK_PTT_LIMIT's seconds: anything but a whole number 1-3600 (unset too) gives 30.
uint64_t ptt_limit_seconds(const char* text);

DeviceSettings device_settings_from_environment();

struct NetworkEnvironment {
  std::string listen;  // TROVIK_LISTEN as written; empty when unset
  bool verbose = false;
};
NetworkEnvironment network_settings_from_environment();
