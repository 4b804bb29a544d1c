#include "trovik/ui/environment.h"

#include <cstdlib>
#include <string>

#include "platform/base/parse_decimal.h"

uint64_t ptt_limit_seconds(const char* text) {
  int64_t value = 0;
  if (text == nullptr || !parse_decimal(text, DecimalFormat{}, &value) || value < 1 || value > MAX_PTT_LIMIT_SECONDS)
    return DEFAULT_PTT_LIMIT_SECONDS;
  return static_cast<uint64_t>(value);
}

DeviceSettings device_settings_from_environment() {
  DeviceSettings s;
  const char* names[LPT_COUNT] = {"TROVIK_LPT1", "TROVIK_LPT2", "TROVIK_LPT3"};
  for (int i = 0; i < LPT_COUNT; ++i) {
    const char* v = std::getenv(names[i]);
    if (v != nullptr && *v != '\0') s.key_line.devices[i] = v;
  }
  const char* log = std::getenv("TROVIK_KEY_LOG");
  if (log != nullptr) s.key_line.log_path = log;
  s.key_line.log_hint = "TROVIK_KEY_LOG=<file> records every control write";
  const char* sound = std::getenv("TROVIK_SOUND");
  s.sound = {"TROVIK_SOUND", sound != nullptr ? sound : ""};
  s.program_name = "trovik";
  const char* awake = std::getenv("TROVIK_CPU_AWAKE");
  s.keep_cpus_awake = awake != nullptr && std::string(awake) == "1";
  s.limits.ptt_idle_counts = ptt_limit_seconds(std::getenv("TROVIK_PTT_LIMIT")) * TIMER_HZ;
  return s;
}

NetworkEnvironment network_settings_from_environment() {
  NetworkEnvironment n;
  const char* listen = std::getenv("TROVIK_LISTEN");
  if (listen != nullptr) n.listen = listen;
  const char* verbose = std::getenv("TROVIK_VERBOSE");
  n.verbose = verbose != nullptr && *verbose != '\0' && std::string(verbose) != "0";
  return n;
}
