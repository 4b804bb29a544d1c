#include "platform/testing/test_backend.h"

#include "platform/testing/fake_devices.h"

void TestBackend::add_keys(const std::string& bytes, uint64_t due) {
  for (char c : bytes) keys.push_back({due, static_cast<uint8_t>(c)});
}

void TestBackend::add_extended(uint8_t scan_code, uint64_t due) {
  keys.push_back({due, 0});
  keys.push_back({due, scan_code});
}

bool TestBackend::due_now() {
  if (keys.empty()) return false;
  if (clock_ == nullptr) return true;
  // Looking at a fake clock must not move it, or polling would change timing.
  uint64_t now;
  if (auto* fake = dynamic_cast<FakeClock*>(clock_))
    now = fake->now;
  else
    now = clock_->read_timer_counter();
  return keys.front().due <= now;
}

bool TestBackend::key_waiting(int wait_ms) {
  if (due_now()) return true;
  if (wait_ms > 0 && clock_ != nullptr) {
    uint64_t now = clock_->read_timer_counter();
    uint64_t until = now + static_cast<uint64_t>(wait_ms) * TIMER_HZ / 1000;
    if (!keys.empty() && keys.front().due < until) until = keys.front().due;
    clock_->sleep_until(until);
    return due_now();
  }
  return false;
}

uint8_t TestBackend::take_key_byte() {
  if (keys.empty()) return 27;
  if (clock_ != nullptr && !due_now()) clock_->sleep_until(keys.front().due);
  uint8_t b = keys.front().byte;
  keys.pop_front();
  return b;
}

std::string screen_text(const Console& con, int row, int x1, int x2) {
  std::string s;
  for (int x = x1; x <= x2; ++x) s += static_cast<char>(con.screen.cells[row - 1][x - 1].ch);
  return s;
}

std::string screen_attrs(const Console& con, int row, int x1, int x2) {
  std::string s;
  for (int x = x1; x <= x2; ++x) s += static_cast<char>(con.screen.cells[row - 1][x - 1].attr);
  return s;
}
