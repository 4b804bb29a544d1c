#include "trovik/ui/key_loop.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "trovik/morse/element_timing.h"
#include "trovik/ui/keyer_test_support.h"

namespace {

struct KeyLoop : KeyerTest {};

TEST_F(KeyLoop, TypedKeysGoOutAsTheyAreTyped) {
  start(test_config());
  struct Case {
    std::string key;
    const char* shown;
    std::string codes;  // empty: nothing is keyed
  } cases[] = {
      {"q", "Q", Q_CODES},  {"Q", "Q", Q_CODES}, {"5", "5", FIVE_CODES}, {" ", " ", SPACE_CODES},
      {"+", "+", ""},       {"-", "-", ""},      {"[", "[", ""},         {"!", "!", ""},
      {"~", "~", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    key_line.writes.clear();
    type(c.key);
    key_loop_pass(run);
    EXPECT_EQ(keyboard_field(), c.shown + std::string(28, ' '));
    if (c.codes.empty()) {
      EXPECT_TRUE(values().empty());
    } else {
      EXPECT_EQ(values(), keying(c.codes));
      EXPECT_EQ(key_line.writes.front().port_base, 0x378);
    }
  }
}

TEST_F(KeyLoop, SerialNumberKeys) {
  KeyerConfig c = test_config();
  c.serial_number = 41;
  start(c);
  const std::string ctrl_n = "\x0e";
  const std::string serial_042 = std::string(SPACE_CODES) + ZERO_CODES + FOUR_CODES + TWO_CODES;
  const std::string serial_t43 = std::string(SPACE_CODES) + T_CODES + FOUR_CODES + THREE_CODES;
  struct Case {
    const char* what;
    std::string keys;
    int extended;  // a scan code pressed before `keys`, or 0
    int16_t serial;
    const char* shown;
    std::string codes;
  } cases[] = {
      {"> raises and sends", ">", 0, 42, "Prog:  042", serial_042},
      {"* sends again", "*", 0, 42, "Prog:  042", serial_042},
      {"Alt+T sends T for 0", ">", ALT_T, 43, "Prog:  043", serial_t43},
      {"Alt+N resets", "", ALT_N, 0, "Prog:   00", ""},
      {"Ctrl+N sets", ctrl_n + "123\r", 0, 123, "Prog:  123", ""},
      {"Ctrl+N, empty line keeps", ctrl_n + "\r", 0, 123, "Prog:  123", ""},
      {"Ctrl+N, not a number keeps", ctrl_n + "1x\r", 0, 123, "Prog:  123", ""},
      {"Ctrl+N, too big keeps", ctrl_n + "99999\r", 0, 123, "Prog:  123", ""},
      {"Ctrl+N, Backspace edits", ctrl_n + "56\b7\r", 0, 57, "Prog:  057", ""},
      {"Ctrl+N, four digits", ctrl_n + "1234\r", 0, 1234, "Prog: 1234", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    key_line.writes.clear();
    if (k.extended != 0) {
      type_extended(static_cast<uint8_t>(k.extended));
      key_loop_pass(run);
    }
    if (!k.keys.empty()) {
      type(k.keys);
      key_loop_pass(run);
    }
    EXPECT_EQ(run.config.serial_number, k.serial);
    EXPECT_EQ(row_text(con, Y() + 8, X() + 67, X() + 76), k.shown);
    EXPECT_EQ(row_colours(con, Y() + 8, X() + 67, X() + 76), "......rrrr");
    if (k.codes.empty())
      EXPECT_TRUE(values().empty());
    else
      EXPECT_EQ(values(), keying(k.codes));
  }
}

TEST_F(KeyLoop, ALongNumberEntryLeavesNoTraceOnTheScreen) {
  start(window_config());
  Screen before = con.screen;
  type("\x0e" + std::string(40, '7') + "\r");
  key_loop_pass(run);
  EXPECT_EQ(run.config.serial_number, 41);
  // Only the keyboard line (unmarked for the control key) differs from before.
  for (int r = 1; r <= 25; ++r) {
    if (r == Y() + 6) continue;
    SCOPED_TRACE(r);
    Console was;
    was.screen = before;
    EXPECT_EQ(screen_text(con, r), screen_text(was, r));
    EXPECT_EQ(screen_attrs(con, r), screen_attrs(was, r));
  }
}

TEST_F(KeyLoop, KeysTypedDuringASendAreShownThenCarriedOutInTurn) {
  KeyerConfig c = test_config();
  c.messages[1] = "PARIS";
  c.messages[2] = "T";
  start(c);
  std::string label_during_send;
  clock.on_read = [&] {
    if (label_during_send.empty() && !key_line.writes.empty())
      label_during_send = row_colours(con, Y() + 1, X() + 1, X() + 3);
  };
  type_extended(F1);
  type("ab", seconds(0.5));
  type_extended(F2, seconds(1.0));
  key_loop_pass(run);  // F1: the whole message, the keys meanwhile queued
  clock.on_read = nullptr;
  EXPECT_EQ(label_during_send, "ggg");
  EXPECT_EQ(row_colours(con, Y() + 1, X() + 1, X() + 3), "www");
  ASSERT_EQ(run.type_ahead.count, 4);

  const char* field_at_pass_start[] = {"AB", "B", ""};
  for (const char* shown : field_at_pass_start) {
    SCOPED_TRACE(shown);
    key_loop_pass(run);
    if (*shown != '\0') {
      EXPECT_EQ(keyboard_field(), shown + std::string(29 - std::string(shown).size(), ' '));
    }
  }
  EXPECT_EQ(run.type_ahead.count, 0);
  const std::string paris = "10111011101000" "10111000" "1011101000" "101000" "10101000";
  EXPECT_EQ(values(), joined({keying(paris), keying(A_CODES), keying(B_CODES), keying(T_CODES)}));
}

TEST_F(KeyLoop, EscDuringASendAbortsItAndTheKeyerGoesOn) {
  KeyerConfig c = test_config();
  c.messages[1] = "PARIS";
  start(c);
  type_extended(F1);
  type("\x1b", seconds(0.3));
  type("e", seconds(5));
  key_loop_pass(run);
  EXPECT_FALSE(run.finished);
  EXPECT_EQ(run.type_ahead.count, 0);
  ASSERT_FALSE(values().empty());
  EXPECT_EQ(values().back(), 8);
  size_t aborted = values().size();
  EXPECT_LT(aborted, keying("10111011101000" "10111000" "1011101000" "101000" "10101000").size());
  while (!backend.keys.empty()) key_loop_pass(run);
  EXPECT_FALSE(run.finished);
  const std::vector<uint8_t> all = values();
  std::vector<uint8_t> after(all.begin() + static_cast<long>(aborted), all.end());
  EXPECT_EQ(after, keying(E_CODES));
}

// The text of a screen span, as the terminal shows it, each time it changes while the
// program is timing something.
struct SpanWatch {
  std::vector<std::string> seen;
  void look(const std::string& now) {
    if (seen.empty() || seen.back() != now) seen.push_back(now);
  }
};

TEST_F(KeyLoop, CtrlPCyclesThePortsAndKeysTheChosenOne) {
  start(test_config());
  struct Case {
    const char* shown;
    uint16_t base;
  } cases[] = {{"LPT2", 0x278}, {"LPT3", 0x3BC}, {"LPT1", 0x378}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shown);
    SpanWatch watch;
    clock.on_read = [&] { watch.look(shown_text(Y() + 7, X() + 71, X() + 76) + shown_text(Y() + 8, X() + 71, X() + 76)); };
    type("\x10");
    key_loop_pass(run);
    clock.on_read = nullptr;
    EXPECT_NE(std::find(watch.seen.begin(), watch.seen.end(), std::string("+----+|") + k.shown + "|"),
              watch.seen.end())
        << testing::PrintToString(watch.seen);
    key_line.writes.clear();
    type("e");
    key_loop_pass(run);
    ASSERT_FALSE(key_line.writes.empty());
    for (const PortWrite& w : key_line.writes) EXPECT_EQ(w.port_base, k.base);
  }
}

TEST_F(KeyLoop, UpAndDownChangeTheSpeedWithinItsRange) {
  start(test_config());
  struct Case {
    uint8_t from;
    uint8_t scan;
    uint8_t to;
    const char* shown;
  } cases[] = {
      {30, UP, 31, "31"}, {30, DOWN, 29, "29"}, {55, UP, 55, "55"}, {5, DOWN, 5, " 5"},
      {80, UP, 55, "55"}, {255, UP, 55, "55"},  {80, DOWN, 79, "79"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.from) + (k.scan == UP ? " up" : " down"));
    run.config.speed_wpm = k.from;
    SpanWatch watch;
    clock.on_read = [&] { watch.look(shown_text(Y() + 8, X() + 73, X() + 76)); };
    type_extended(k.scan);
    uint64_t before = clock.now;
    key_loop_pass(run);
    uint64_t took = clock.now - before;
    clock.on_read = nullptr;
    EXPECT_EQ(run.config.speed_wpm, k.to);
    EXPECT_NE(std::find(watch.seen.begin(), watch.seen.end(), std::string("|") + k.shown + "|"), watch.seen.end())
        << testing::PrintToString(watch.seen);
    EXPECT_GE(took, 30u * TICKS_10MS);  // the box stays 300 ms at factor 1
    EXPECT_LT(took, 31u * TICKS_10MS);
  }
}

TEST_F(KeyLoop, ASpeedAboveTheTableIsTimedAtItsFastestEntry) {
  KeyerConfig c = test_config();
  c.speed_wpm = 80;
  start(c);
  EXPECT_EQ(run.config.speed_wpm, 80);
  type("e");
  key_loop_pass(run);
  ASSERT_EQ(values(), keying(E_CODES));
  uint64_t key_down = key_line.writes[2].at - key_line.writes[1].at;
  EXPECT_GE(key_down, 23304u);  // one unit at 64 wpm
  EXPECT_LT(key_down, 23304u + 1000);
}

TEST_F(KeyLoop, CtrlSTogglesTheSideTone) {
  start(test_config());
  struct Case {
    const char* shown;
    bool tone;
  } cases[] = {{"Sound Off", false}, {"Sound On ", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shown);
    SpanWatch watch;
    clock.on_read = [&] { watch.look(shown_text(Y() + 8, X() + 67, X() + 75)); };
    type("\x13");
    key_loop_pass(run);
    clock.on_read = nullptr;
    EXPECT_NE(std::find(watch.seen.begin(), watch.seen.end(), k.shown), watch.seen.end())
        << testing::PrintToString(watch.seen);
    tone.events.clear();
    type("e");
    key_loop_pass(run);
    EXPECT_EQ(!tone.events.empty(), k.tone);
  }
}

TEST_F(KeyLoop, ShiftFunctionKeyEditsTheMessage) {
  KeyerConfig c = test_config();
  c.messages[5] = "OLD";
  start(c);
  type_extended(SHIFT_F5);
  type("new\r");
  key_loop_pass(run);
  EXPECT_EQ(run.config.messages[5], "NEW");
  EXPECT_EQ(row_text(con, Y() + 1, X() + 39, X() + 46), " 5: NEW ");
  EXPECT_EQ(row_colours(con, Y() + 1, X() + 39, X() + 46), "wwwwwwww");
  EXPECT_TRUE(values().empty());
}

TEST_F(KeyLoop, TheIdleLoopRestsUntilTheBeaconMayBeDueButAKeyEndsTheRestAtOnce) {
  struct Case {
    const char* what;
    int16_t beacon_interval;
    double idle_for;  // seconds since the start (the beacon timer's start) before the pass
    double rest;      // the pass's rest in seconds
  } cases[] = {
      {"beacon off: nothing is due", 0, 0, 1.0},
      {"beacon far off", 30, 0, 1.0},
      {"beacon due in the next second", 30, 29.5, 0.010},
      {"beacon overdue (the 21st pass reads the clock)", 30, 31.0, 0.010},
      {"a one-second beacon", 1, 0, 0.010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_run();
    clock.now = 0;
    KeyerConfig config = test_config();
    config.beacon_interval = c.beacon_interval;
    config.messages[BEACON_MESSAGE] = "E";
    start(config);
    clock.now += seconds(c.idle_for);
    uint64_t before = clock.now;
    key_loop_pass(run);
    EXPECT_GE(clock.now - before, seconds(c.rest));
    EXPECT_LT(clock.now - before, seconds(c.rest + 0.001));
  }
  reset_run();
  start(test_config());
  type("e", seconds(0.003));
  uint64_t before = clock.now;
  key_loop_pass(run);
  EXPECT_LT(clock.now - before, seconds(0.0031));
  EXPECT_TRUE(values().empty());
  key_loop_pass(run);
  EXPECT_EQ(values(), keying(E_CODES));
}

}  // namespace
