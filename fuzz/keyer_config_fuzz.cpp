// libFuzzer target for the trovik.cfg loader: any file must load into fields that keep their
// ranges, with at most two calibrations, and what the loader made of it must save and load
// back unchanged without another calibration.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_temp_dir.h"
#include "trovik/keyer/keyer_config.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "keyer_config_fuzz: %s\n", what);
  std::abort();
}

constexpr uint8_t MEASURED = 77;  // what the fake calibration measures

// A bool read through its bytes: anything but 0 or 1 would be a value outside its type.
bool plain_bool(const bool& b) {
  uint8_t byte;
  std::memcpy(&byte, &b, 1);
  return byte <= 1;
}

void check_fields(const KeyerConfig& c) {
  check(c.messages[0].empty(), "message 0 is used");
  for (int n = 1; n <= MESSAGE_COUNT; ++n) {
    const std::string& m = c.messages[n];
    check(m.size() <= MAX_TEXT_LENGTH, "message longer than 255");
    check(m.find_first_of("\r\n\x1a") == std::string::npos, "message holds a line end or Ctrl+Z");
  }
  check(c.speed_wpm >= 5, "speed below 5");
  check(c.calibration_factor != 0, "calibration factor 0 after loading");
  check(c.port_index <= 2, "port beyond LPT3");
  check(plain_bool(c.sound_on) && plain_bool(c.t_for_zero), "flag outside its type");
}

// A config that differs from every default, so a field the loader forgets to set shows.
KeyerConfig stale_config() {
  KeyerConfig c;
  for (std::string& m : c.messages) m = "stale";
  c.speed_wpm = 1;
  c.calibration_factor = 0;
  c.port_index = 9;
  c.serial_number = -7;
  c.beacon_interval = -7;
  c.sound_on = false;
  c.t_for_zero = true;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_temp_dir() + "/trovik.cfg";
  write_whole_file(path, data, size);

  int calibrations = 0;
  Calibrate calibrate = [&] {
    ++calibrations;
    return MEASURED;
  };
  KeyerConfig loaded = stale_config();
  load_config(loaded, path, calibrate);
  check_fields(loaded);
  // Once for a short file, once more when its line 13 also held 0.
  check(calibrations <= 2, "more than two calibrations");

  const std::string text = config_file_text(loaded);
  write_whole_file(path, text.data(), text.size());
  KeyerConfig again = stale_config();
  calibrations = 0;
  load_config(again, path, calibrate);
  check(calibrations == 0, "a saved file needs a calibration");
  check(loaded == again, "saved and loaded back differs");
  return 0;
}
