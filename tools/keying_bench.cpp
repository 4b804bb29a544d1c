// Keys one 40-character message on the real clock and the real key line (normally with every
// LPT set to none and TROVIK_KEY_LOG set), then reads the key log back and compares every key
// interval with its ideal length. Prints one line: wpm, intervals, median and p99 absolute
// error in ms, worst error, and the CPU used per second of sending.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devices/real_devices.h"
#include "trovik/morse/element_timing.h"
#include "trovik/morse/encode_message.h"
#include "trovik/morse/send_elements.h"
#include "trovik/ui/environment.h"

namespace {

const std::string MESSAGE = "CQ CQ CQ DE DL1ABC DL1ABC PSE K 599 5NN ";  // 40 characters

double cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Lengths in units of the key-down and key-up runs, in sending order.
std::vector<int> ideal_runs(const ElementBuffers& b) {
  std::vector<int> runs;
  char state = 0;
  for (const std::string& s : b.strings)
    for (char c : s) {
      if (c != '0' && c != '1') continue;
      if (c != state) runs.push_back(0);
      state = c;
      ++runs.back();
    }
  return runs;
}

// Times (us) of every change of the key state, the final release included.
std::vector<double> key_changes(const std::string& log_path, uint16_t register_address) {
  std::ifstream in(log_path);
  std::vector<double> times;
  bool down = false;
  double us;
  std::string address;
  unsigned value;
  while (in >> us >> address >> value) {
    if (std::strtoul(address.c_str(), nullptr, 16) != register_address) continue;
    bool now_down = value == CONTROL_KEY_DOWN;
    if (now_down != down || value == CONTROL_RELEASE) times.push_back(us);
    down = now_down;
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: keying_bench WPM (with TROVIK_KEY_LOG set, and a fresh log)\n");
    return 2;
  }
  const char* log_path = std::getenv("TROVIK_KEY_LOG");
  if (log_path == nullptr || *log_path == '\0') {
    std::fprintf(stderr, "keying_bench: set TROVIK_KEY_LOG\n");
    return 2;
  }
  int wpm = std::atoi(argv[1]);
  std::unique_ptr<RealDevices> real = open_real_devices(device_settings_from_environment());
  Devices devices = real->devices();
  Console con;  // no backend: no keys arrive, nothing is drawn
  ElementBuffers buffers;
  int16_t serial = 0;
  std::string serial_text;
  encode_message(MESSAGE, buffers, serial, serial_text, false);
  TypeAheadBuffer type_ahead;

  double cpu0 = cpu_seconds(), wall0 = wall_seconds();
  send_elements(buffers, Wpm(static_cast<uint8_t>(wpm)), CalibrationFactor(1), PortBase(PORT_BASES[0]), type_ahead, real->tone->has_generator(), con,
                devices);
  double cpu = cpu_seconds() - cpu0, wall = wall_seconds() - wall0;

  const SpeedEntry& e = speed_entry(wpm);
  double unit_us = double(e.period_count) * e.period_ticks * 1e6 / TIMER_HZ;
  std::vector<int> runs = ideal_runs(buffers);
  std::vector<double> changes = key_changes(log_path, PORT_BASES[0] + 2);
  if (changes.size() != runs.size() + 1) {
    std::fprintf(stderr, "keying_bench: %zu key changes in the log, expected %zu (was the log fresh?)\n",
                 changes.size(), runs.size() + 1);
    return 1;
  }
  std::vector<double> errors;
  for (size_t i = 0; i < runs.size(); ++i) {
    double actual = changes[i + 1] - changes[i];
    errors.push_back(std::abs(actual - runs[i] * unit_us));
  }
  std::sort(errors.begin(), errors.end());
  auto at = [&](double q) { return errors[std::min(errors.size() - 1, size_t(q * (errors.size() - 1) + 0.5))]; };
  std::printf("%3d wpm  %4zu intervals  unit %7.3f ms  median %.4f ms  p99 %.4f ms  worst %.4f ms  "
              "CPU %4.1f%% of %.1f s\n",
              wpm, errors.size(), unit_us / 1000, at(0.5) / 1000, at(0.99) / 1000, errors.back() / 1000,
              100 * cpu / wall, wall);
  return 0;
}
