// Deterministic stand-ins for the timer, the key line and the tone, for tests: the clock
// moves a settable number of counts on every read, so every busy wait ends and every
// recorded time is exact.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/devices/devices.h"

class FakeClock : public Clock {
 public:
  uint64_t now = 0;              // the count the next read returns
  uint64_t counts_per_read = 1;  // added after every read
  // Time of day at count 0, in hundredths since midnight; moves with the count.
  uint32_t day_start_hundredths = 12 * 360000;

  uint64_t read_timer_counter() override {
    uint64_t value = now;
    now += counts_per_read;
    return value;
  }
  void sleep_until(uint64_t count) override {
    if (count > now) now = count;
  }
  TimeOfDay get_time_of_day() override {
    uint64_t h = (day_start_hundredths + now * 100 / TIMER_HZ) % (24ull * 360000);
    TimeOfDay t;
    t.hours = static_cast<uint16_t>(h / 360000);
    t.minutes = static_cast<uint16_t>(h / 6000 % 60);
    t.seconds = static_cast<uint16_t>(h / 100 % 60);
    t.hundredths = static_cast<uint16_t>(h % 100);
    return t;
  }
  void advance(uint64_t counts) { now += counts; }
};

struct PortWrite {
  uint64_t at;  // clock count when written
  uint16_t port_base;
  uint8_t value;
};

class RecordingKeyLine : public KeyLine {
 public:
  explicit RecordingKeyLine(Clock* clock = nullptr) : clock_(clock) {}
  std::vector<PortWrite> writes;
  void write_port_control(uint16_t port_base, uint8_t value) override {
    writes.push_back({clock_ ? peek() : 0, port_base, value});
  }
  void release_all() override {
    for (uint16_t base : PORT_BASES) {
      for (auto w = writes.rbegin(); w != writes.rend(); ++w) {
        if (w->port_base != base) continue;
        if (w->value != CONTROL_RELEASE) write_port_control(base, CONTROL_RELEASE);
        break;
      }
    }
  }
  std::vector<uint8_t> values() const {
    std::vector<uint8_t> v;
    for (const PortWrite& w : writes) v.push_back(w.value);
    return v;
  }

 private:
  // Reading a FakeClock would move it; record its current count without doing so.
  uint64_t peek() const {
    if (auto* fake = dynamic_cast<FakeClock*>(clock_)) return fake->now;
    return clock_->read_timer_counter();
  }
  Clock* clock_;
};

struct ToneEvent {
  uint64_t at;
  bool on;
  int hz;
};

class RecordingTone : public SideTone {
 public:
  explicit RecordingTone(FakeClock* clock = nullptr) : clock_(clock) {}
  std::vector<ToneEvent> events;
  bool sounding = false;
  void start_tone(int hz) override {
    if (hz < 19) return;
    sounding = true;
    events.push_back({clock_ ? clock_->now : 0, true, hz});
  }
  void stop_tone() override {
    sounding = false;
    events.push_back({clock_ ? clock_->now : 0, false, 0});
  }

 private:
  FakeClock* clock_;
};
