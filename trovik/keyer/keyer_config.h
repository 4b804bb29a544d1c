// trovik.cfg: the ten function-key messages, the beacon message and seven settings, read
// once at start and written once at exit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/console/console.h"
#include "platform/devices/devices.h"
#include "platform/files/file_system.h"

constexpr const char* CONFIG_FILE_NAME = "trovik.cfg";
constexpr int MESSAGE_COUNT = 11;  // 1-10 the function keys, 11 the beacon
constexpr int BEACON_MESSAGE = 11;
constexpr size_t MAX_TEXT_LENGTH = 255;

struct KeyerConfig {
  std::string messages[MESSAGE_COUNT + 1];  // indexed 1..11
  uint8_t speed_wpm = 30;
  uint8_t calibration_factor = 0;  // 0: not yet measured
  uint8_t port_index = 0;          // LPT1..LPT3
  int16_t serial_number = 0;
  int16_t beacon_interval = 0;  // seconds; 0 or less is off
  bool sound_on = true;
  bool t_for_zero = false;
  bool operator==(const KeyerConfig&) const = default;
};

// Measures the timer and returns the calibration factor.
using Calibrate = std::function<uint8_t()>;

// Fills `config` from the file at `path`. A missing file, one that is not a regular file, or
// one that ends before its last line, gives the defaults and a calibration; unreadable
// numbers count as 0; only the file's first MAX_CONFIG_BYTES, as long as it was when
// opened, are read. Never fails and never blocks.
// The file is read and written through `fs` (the real file system unless a test passes one).
void load_config(KeyerConfig& config, const std::string& path, const Calibrate& calibrate,
                 FileSystem& fs = posix_file_system());
// Most of trovik.cfg that is read: eleven full messages and the values take a few KB.
constexpr int64_t MAX_CONFIG_BYTES = 64 * 1024;
// False, with one line of reason in `why`, when something other than a regular file (a
// FIFO, a device, a directory, a link to one) is at `path`: reading it could block or never
// end. A missing or unreadable file is usable: it gives the defaults.
bool config_file_usable(const std::string& path, std::string* why, FileSystem& fs = posix_file_system());
// Replaces the file at `path` atomically: the old file stays whole unless the new one was
// written completely. On failure returns false with one line of reason in `error`.
bool save_config(const KeyerConfig& config, const std::string& path, std::string* error,
                 FileSystem& fs = posix_file_system());
// The defaults for everything after the ten messages, with a new calibration.
void apply_defaults(KeyerConfig& config, const Calibrate& calibrate);

// The file's text for `config`: eighteen lines ending in CR LF.
std::string config_file_text(const KeyerConfig& config);
