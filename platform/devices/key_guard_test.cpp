/*
 * Drives KeyGuard from the test's own thread, between a clock the test sets and a line that
 * records what gets through; the watch thread is never started. A cut shows as an extra 8 in the
 * record and a dropped write as a gap. In the scripts 9 is PTT on with the key up, 1 is PTT on
 * with the key down, and 8 is the release.
 */
#include "platform/devices/key_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_devices.h"

namespace {

constexpr uint16_t LPT1 = 0x378;
constexpr uint16_t LPT2 = 0x278;

uint64_t s(double seconds) { return static_cast<uint64_t>(seconds * TIMER_HZ); }
// Rounds to the nearest tenth, so 9.99 s and 10.01 s both show as 100 in the expected text.
uint64_t tenths(uint64_t counts) { return (counts * 10 + TIMER_HZ / 2) / TIMER_HZ; }

struct Guarded : ::testing::Test {
  FakeClock clock;
  RecordingKeyLine line{&clock};
  KeyGuardLimits limits{s(10), s(30)};
  KeyGuard guard{line, clock, limits};
  void SetUp() override { clock.counts_per_read = 0; }
  // A step of a script: at `t` seconds, either a write of `value` (< 0: just a look).
  void run(const std::vector<std::pair<double, int>>& script) {
    for (auto [t, value] : script) {
      clock.now = s(t);
      if (value < 0)
        guard.enforce();
      else
        guard.write_port_control(LPT1, static_cast<uint8_t>(value));
    }
  }
  // The writes that reached the line, as "t:value", t in tenths of a second.
  std::string reached() const {
    std::string out;
    for (const PortWrite& w : line.writes)
      out += std::to_string(tenths(w.at)) + ":" + std::to_string(w.value) + " ";
    return out;
  }
};

TEST_F(Guarded, KeyDownAndHeldPttAreCutAtTheirLimits) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, int>> script;
    std::string reached;
    uint64_t deadline;  // what is due next afterwards, in tenths; UINT64_MAX nothing
  };
  const uint64_t none = UINT64_MAX;
  // A due cut goes out ahead of the write that finds it. The third script's 1 at 11 s gives 110:8
  // and is itself dropped; the last script's 9 at 30 s gives 300:8 and still passes, being a key
  // up, so PTT's time starts afresh and ends at 60 s.
  const std::vector<Case> cases = {
      {"a long element, no write during it: cut by a look at 10 s",
       {{0, 9}, {0, 1}, {9.9, -1}, {10, -1}, {200, 9}, {200, 8}},
       "0:9 0:1 100:8 2000:9 2000:8 ", none},
      {"a tune of unit writes: cut, and its further key-down writes dropped",
       {{0, 9}, {0, 1}, {5, 1}, {9.99, 1}, {10.01, 1}, {12, 1}, {15, 8}},
       "0:9 0:1 50:1 100:1 100:8 150:8 ", none},
      {"a key up ends the cut: the next element keys again",
       {{0, 1}, {11, 1}, {11.5, 9}, {12, 1}},
       "0:1 110:8 115:9 120:1 ", 220},
      {"elements of a long message never add up to a cut",
       {{0, 1}, {6, 9}, {6.1, 1}, {12, 9}, {12.1, 1}, {18, 8}},
       "0:1 60:9 61:1 120:9 121:1 180:8 ", none},
      {"PTT held with nothing keyed: released at 30 s",
       {{0, 9}, {29.9, -1}, {30, -1}},
       "0:9 300:8 ", none},
      {"PTT's time counts from the last element's end",
       {{0, 9}, {20, 1}, {21, 9}, {50, -1}, {51, -1}},
       "0:9 200:1 210:9 510:8 ", none},
      {"key-up writes of a send do not restart the PTT's time",
       {{0, 9}, {10, 9}, {20, 9}, {30, 9}},
       "0:9 100:9 200:9 300:8 300:9 ", 300 + 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.writes.clear();
    // One guard serves the whole table and the third script ends with the key down, so the held
    // state is released before the clock goes back to 0.
    guard.release_all();
    line.writes.clear();
    run(c.script);
    EXPECT_EQ(reached(), c.reached);
    uint64_t next = guard.next_deadline();
    // UINT64_MAX stays out of tenths(), whose multiplication would overflow.
    EXPECT_EQ(next == none ? none : tenths(next), c.deadline);
  }
}

TEST_F(Guarded, ReleaseAllAndAStopReleaseEveryHeldLine) {
  guard.write_port_control(LPT1, 1);
  guard.write_port_control(LPT2, 9);
  guard.write_port_control(0x3BC, 8);
  guard.write_port_control(0x123, 1);  // no port: passed on, not guarded
  line.writes.clear();
  guard.release_all();
  EXPECT_EQ(line.values(), (std::vector<uint8_t>{8, 8})) << "LPT1 and LPT2, not the released LPT3";

  // A stop: released, and the interrupted send's key-down writes dropped until its release;
  // the send after it keys as usual.
  guard.write_port_control(LPT1, 9);
  guard.write_port_control(LPT1, 1);
  line.writes.clear();
  guard.release_for_stop();
  // Dropped: the second 8 expected below is the send's own release, which lets the next send key.
  guard.write_port_control(LPT1, 1);
  guard.write_port_control(LPT1, 8);
  guard.write_port_control(LPT1, 9);
  guard.write_port_control(LPT1, 1);
  EXPECT_EQ(line.values(), (std::vector<uint8_t>{8, 8, 9, 1}));
}

}  // namespace
