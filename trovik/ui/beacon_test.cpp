#include "trovik/ui/beacon.h"

#include <gtest/gtest.h>

#include "trovik/ui/keyer_test_support.h"

namespace {

constexpr uint32_t HUNDREDTHS_PER_HOUR = 360000;

TEST(SecondsOfDay, IgnoresHundredths) {
  struct Case {
    uint32_t day_hundredths;
    int32_t seconds;
  } cases[] = {{0, 0},
               {99, 0},
               {12 * HUNDREDTHS_PER_HOUR + 34 * 6000 + 56 * 100 + 78, 45296},
               {24 * HUNDREDTHS_PER_HOUR - 1, 86399}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day_hundredths);
    FakeClock clock;
    clock.day_start_hundredths = c.day_hundredths;
    EXPECT_EQ(seconds_of_day(clock), c.seconds);
  }
}

struct Beacon : KeyerTest {
  // The clock counts at which a send began: its first write, 9, after a release or at first.
  std::vector<uint64_t> send_starts() const {
    std::vector<uint64_t> starts;
    for (size_t i = 0; i < key_line.writes.size(); ++i)
      if (key_line.writes[i].value == 9 && (i == 0 || key_line.writes[i - 1].value == 8))
        starts.push_back(key_line.writes[i].at);
    return starts;
  }
  void run_until(double s) {
    while (clock.now < seconds(s)) key_loop_pass(run);
  }
  static double in_seconds(uint64_t counts) { return static_cast<double>(counts) / TIMER_HZ; }
};

TEST_F(Beacon, RepeatsAtItsIntervalWhileIdle) {
  struct Case {
    const char* what;
    uint32_t day_start;
    int16_t interval;
    double tab_at;  // below 0: no Tab
    int automatic;  // beacons sent by the timer in 100 s
  } cases[] = {
      {"every 30 s", 12 * HUNDREDTHS_PER_HOUR, 30, -1, 3},
      {"Tab does not delay the next one", 12 * HUNDREDTHS_PER_HOUR, 30, 15, 3},
      {"across midnight", 24 * HUNDREDTHS_PER_HOUR - 15 * 100, 30, -1, 3},
      {"off", 12 * HUNDREDTHS_PER_HOUR, 0, 15, 0},
      {"negative is off", 12 * HUNDREDTHS_PER_HOUR, -30, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_run();
    clock.now = 0;
    clock.day_start_hundredths = c.day_start;
    key_line.writes.clear();
    KeyerConfig config = test_config();
    config.beacon_interval = c.interval;
    config.messages[BEACON_MESSAGE] = "E";
    start(config);
    if (c.tab_at >= 0) type("\t", seconds(c.tab_at));
    run_until(100);
    std::vector<double> automatic;
    int tabs = 0;
    for (uint64_t at : send_starts()) {
      double t = in_seconds(at);
      if (c.tab_at >= 0 && t >= c.tab_at && t < c.tab_at + 0.05)
        ++tabs;
      else
        automatic.push_back(t);
    }
    EXPECT_EQ(tabs, c.tab_at >= 0 ? 1 : 0);
    ASSERT_EQ(static_cast<int>(automatic.size()), c.automatic);
    // Whole seconds on the clock and a clock reading every 21st idle pass: each beacon comes
    // within a second before and a fraction after its interval.
    double previous = 0;
    for (double t : automatic) {
      EXPECT_GT(t - previous, c.interval - 1.0) << t;
      EXPECT_LT(t - previous, c.interval + 0.3) << t;
      previous = t;
    }
  }
}

TEST_F(Beacon, AltBSetsTheIntervalAndStartsItAgain) {
  KeyerConfig config = test_config();
  config.messages[BEACON_MESSAGE] = "E";
  start(config);
  struct Case {
    std::string typed;
    int16_t interval;
    const char* shown;
  } cases[] = {
      {"30\r", 30, "Beacon every:    30"},  {"\r", 30, "Beacon every:    30"},
      {"abc\r", 30, "Beacon every:    30"}, {"-5\r", -5, "Beacon every:    -5"},
      {"0\r", 0, "Beacon every: *OFF*"},    {"12345\r", 12345, "Beacon every: 12345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    type_extended(ALT_B);
    type(c.typed);
    key_loop_pass(run);
    EXPECT_EQ(run.config.beacon_interval, c.interval);
    EXPECT_EQ(row_text(con, Y() + 8, X() + 39, X() + 57), c.shown);
    EXPECT_EQ(row_colours(con, Y() + 8, X() + 39, X() + 57), std::string(14, '.') + "rrrrr");
  }
  // The first beacon comes one whole interval after the entry.
  run_until(10);
  type_extended(ALT_B);
  type("20\r");
  key_loop_pass(run);
  key_line.writes.clear();
  run_until(45);
  std::vector<uint64_t> starts = send_starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_GT(in_seconds(starts[0]), 29.0);
  EXPECT_LT(in_seconds(starts[0]), 30.3);
}

TEST_F(Beacon, SendIsShownInItsBoxWhichLeavesNoTrace) {
  struct Case {
    const char* text;
    bool keys;
  } cases[] = {{"E", true}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset_run();
    KeyerConfig config = test_config();
    config.messages[BEACON_MESSAGE] = c.text;
    start(config);
    key_line.writes.clear();
    Screen before = con.screen;
    std::string box;
    clock.on_read = [&] {
      box = row_text(con, Y() + 5, X() + 35, X() + 44) + row_colours(con, Y() + 5, X() + 35, X() + 44);
    };
    // Seen from inside the send; an empty one reads no clock, so there is nothing to see.
    type("\t");
    key_loop_pass(run);
    clock.on_read = nullptr;
    if (c.keys) {
      EXPECT_EQ(box, "| BEACON |yyyyyyyyyy");
    }
    EXPECT_EQ(!key_line.writes.empty(), c.keys);
    for (int r = Y() + 3; r <= Y() + 7; ++r) {
      Console was;
      was.screen = before;
      EXPECT_EQ(screen_text(con, r, X() + 30, X() + 50), screen_text(was, r, X() + 30, X() + 50)) << r;
    }
  }
}

TEST_F(Beacon, CtrlBEditsTheBeaconTextInAWideBox) {
  start(test_config());
  Screen before = con.screen;
  std::string box;
  backend.add_keys("\x02");
  type("cq bcn", seconds(1));
  type("\r", seconds(1));
  clock.on_read = [&] {
    if (box.empty()) box = row_text(con, Y() + 5, X() + 1, X() + 20);
  };
  key_loop_pass(run);
  clock.on_read = nullptr;
  EXPECT_EQ(box, "|Beacon:            ");
  EXPECT_EQ(run.config.messages[BEACON_MESSAGE], "CQ BCN");
  for (int r = Y() + 4; r <= Y() + 6; ++r) {
    Console was;
    was.screen = before;
    EXPECT_EQ(screen_text(con, r), screen_text(was, r)) << r;
  }
  type("\t");
  key_loop_pass(run);
  EXPECT_FALSE(key_line.writes.empty());
}

TEST_F(Beacon, OneDueDuringHelpGoesOutWhenTheLoopIsIdleAgain) {
  KeyerConfig config = test_config();
  config.beacon_interval = 30;
  config.messages[BEACON_MESSAGE] = "E";
  start(config);
  type_extended(ALT_H, seconds(20));
  type("x", seconds(45));  // closes the help
  run_until(50);
  ASSERT_EQ(send_starts().size(), 1u);
  double t = in_seconds(send_starts()[0]);
  EXPECT_GE(t, 45.0);
  EXPECT_LT(t, 45.3);
}

}  // namespace
