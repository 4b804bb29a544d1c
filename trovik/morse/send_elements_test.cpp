#include "trovik/morse/send_elements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_devices.h"
#include "platform/testing/test_backend.h"
#include "trovik/morse/element_timing.h"

namespace {

constexpr uint16_t LPT1 = 0x378;
constexpr uint64_t UNIT_30 = 49715;

// One keyer run on the virtual clock: keys scripted by due count, port and tone recorded.
// The clock moves one count per read. Every unit ends exactly T counts after the one before
// it, and each code is written two readings after that end (the wait's last, the next unit's
// first), so the writes are T apart; only the first code follows its own start by one reading
// and the release the last end by one, so the first interval shows as T + 1, the last as T - 1.
struct Keyer {
  FakeClock clock;
  TestBackend backend{&clock};
  Console con;
  RecordingKeyLine line{&clock};
  RecordingTone tone{&clock};
  Devices devices{&clock, &line, &tone};
  TypeAheadBuffer type_ahead;
  int16_t serial = 0;
  std::string serial_text;

  Keyer() { con.backend = &backend; }

  void send(const std::string& message, uint8_t wpm = 30, bool sound_on = false, uint8_t factor = 1) {
    ElementBuffers b;
    encode_message(message, b, serial, serial_text, false);
    send_elements(b, Wpm(wpm), CalibrationFactor(factor), PortBase(LPT1), type_ahead, sound_on, con, devices);
  }
  void hold(const std::string& bytes) {
    for (char c : bytes) type_ahead.bytes[type_ahead.count++] = static_cast<uint8_t>(c);
  }
  std::vector<uint8_t> waiting() const {
    return std::vector<uint8_t>(type_ahead.bytes, type_ahead.bytes + type_ahead.count);
  }
};

TEST(SendElements, LetterEAt30Wpm) {
  for (bool sound_on : {false, true}) {
    SCOPED_TRACE(sound_on ? "sound on" : "sound off");
    Keyer k;
    k.clock.now = 1000;
    k.send("E", 30, sound_on);
    ASSERT_EQ(k.line.values(), (std::vector<uint8_t>{9, 1, 9, 9, 9, 8}));
    const std::vector<PortWrite>& w = k.line.writes;
    for (const PortWrite& pw : w) EXPECT_EQ(pw.port_base, LPT1);
    EXPECT_EQ(w[0].at, 1000u);
    EXPECT_EQ(w[1].at, 1001u) << "the first code follows the start at once, after one reading";
    for (size_t i = 1; i + 1 < w.size(); ++i)
      EXPECT_EQ(w[i + 1].at - w[i].at, i == 1 ? UNIT_30 + 1 : i + 2 == w.size() ? UNIT_30 - 1 : UNIT_30)
          << "after write " << i;
    if (sound_on) {
      // The tone sounds during the first wait only; the later stop_tone calls find it silent.
      ASSERT_GE(k.tone.events.size(), 2u);
      EXPECT_TRUE(k.tone.events[0].on);
      EXPECT_EQ(k.tone.events[0].hz, 750);
      EXPECT_EQ(k.tone.events[0].at, w[1].at);
      for (size_t i = 1; i < k.tone.events.size(); ++i) EXPECT_FALSE(k.tone.events[i].on);
      EXPECT_EQ(k.tone.events[1].at, w[2].at);
    } else {
      EXPECT_TRUE(k.tone.events.empty());
    }
  }
}

TEST(SendElements, UnitLengthFollowsSpeedMarksFactorAndNearestEntry) {
  struct Case {
    const char* name;
    std::string message;
    uint8_t wpm;
    uint8_t factor;
    uint64_t gap;  // counts between two writes after the first unit
  };
  const Case cases[] = {
      {"30 wpm", "E", 30, 1, UNIT_30},
      {"+ABC at 55 goes at 58", "+ABC", 55, 1, 25714},
      {"- at 33 goes at 30", "-E", 33, 1, UNIT_30},
      {"several periods", "E", 10, 1, 3 * 49715},
      {"factor 2", "E", 30, 2, 2 * UNIT_30},
      {"factor times count keeps 8 bits", "E", 5, 200, (200 * 5 % 256) * 59657},
      {"factor 0 waits nothing", "E", 30, 0, 0},
      {"above the table", "+E", 63, 1, 23304},
      {"below the table", "-E", 6, 1, 5 * 59657},
      {"below zero wraps to 255", "--E", 5, 1, 23304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keyer k;
    k.send(c.message, c.wpm, false, c.factor);
    const std::vector<PortWrite>& w = k.line.writes;
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w.front().value, 9);
    EXPECT_EQ(w.back().value, 8);
    EXPECT_EQ(w[1].at - w[0].at, c.gap > 0 ? 1u : 0u) << "speed marks take no time, only the first unit's reading";
    for (size_t i = 1; i + 1 < w.size(); ++i)
      ASSERT_EQ(w[i + 1].at - w[i].at, c.gap == 0 ? 0 : i == 1 ? c.gap + 1 : i + 2 == w.size() ? c.gap - 1 : c.gap)
          << "after write " << i;
  }
  // The marks changed a copy: the next send goes at the keyer's own speed.
  Keyer k;
  k.send("+E", 55);
  k.send("E", 55);
  EXPECT_EQ(k.line.writes[8].at - k.line.writes[7].at, 27117u + 1);
}

TEST(SendElements, NothingToSendTouchesNothing) {
  Keyer k;
  k.backend.add_keys("A");
  k.send("#E");
  EXPECT_TRUE(k.line.writes.empty());
  EXPECT_EQ(k.backend.keys.size(), 1u) << "no key is read";
  k.send("+");
  EXPECT_EQ(k.line.values(), (std::vector<uint8_t>{9, 8})) << "speed marks only: no key down";
}

TEST(SendElements, EscapeAbortsAtTheNextPoll) {
  for (bool sound_on : {false, true}) {
    SCOPED_TRACE(sound_on ? "sound on" : "sound off");
    Keyer k;
    k.hold("XY");
    k.backend.add_keys("\x1b", 100);  // during the first unit
    k.send("E", 30, sound_on);
    EXPECT_EQ(k.line.values(), (std::vector<uint8_t>{9, 1, 8}));
    EXPECT_EQ(k.line.writes[2].at, UNIT_30 + 1) << "the unit being timed is finished first";
    EXPECT_EQ(k.type_ahead.count, 0) << "keys waiting before the send go too";
    EXPECT_TRUE(k.backend.keys.empty()) << "Esc is consumed";
    EXPECT_EQ(k.tone.sounding, false);
    EXPECT_EQ(k.tone.events.size(), sound_on ? 2u : 0u);
  }
}

TEST(SendElements, KeysTypedDuringASendAreQueuedInOrder) {
  Keyer k;
  k.hold("Q");
  k.backend.add_keys("A", 10);
  k.backend.add_keys("B", 60000);
  k.backend.add_extended(59, 120000);  // F1
  k.send("E");
  EXPECT_EQ(k.line.values(), (std::vector<uint8_t>{9, 1, 9, 9, 9, 8}));
  EXPECT_EQ(k.waiting(), (std::vector<uint8_t>{'Q', 'A', 'B', 0, 59}));
}

TEST(SendElements, TypeAheadLimit) {
  struct Case {
    const char* name;
    int waiting;
    bool f1;  // else the letters "AB"
    int count_after;
    std::vector<uint8_t> tail;  // the last bytes afterwards
  };
  const Case cases[] = {
      {"F1 fits at 26", 26, true, 28, {0, 59}},
      {"F1 whose 0 is 28th is stored whole", 27, true, 29, {0, 59}},
      {"full: F1 is dropped, its scan code too", 28, true, 28, {'.'}},
      {"full: a letter is dropped", 28, false, 28, {'.'}},
      {"the 28th letter fits, the next does not", 27, false, 28, {'A'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keyer k;
    k.hold(std::string(c.waiting, '.'));
    if (c.f1)
      k.backend.add_extended(59);
    else
      k.backend.add_keys("AB");
    k.send("E");
    EXPECT_EQ(k.type_ahead.count, c.count_after);
    std::vector<uint8_t> all = k.waiting();
    EXPECT_EQ(std::vector<uint8_t>(all.end() - c.tail.size(), all.end()), c.tail);
    EXPECT_TRUE(k.backend.keys.empty()) << "every byte was read, kept or not";
    EXPECT_EQ(k.line.values(), (std::vector<uint8_t>{9, 1, 9, 9, 9, 8}));
  }
}

TEST(SendElements, CutMessageEndingKeyDownStopsTheToneBeforeRelease) {
  Keyer k;
  ElementBuffers b{{"01"}};  // as the encoder leaves a message cut right after a "1"
  send_elements(b, Wpm(30), CalibrationFactor(1), PortBase(LPT1), k.type_ahead, true, k.con, k.devices);
  EXPECT_EQ(k.line.values(), (std::vector<uint8_t>{9, 9, 1, 8}));
  ASSERT_EQ(k.tone.events.size(), 3u);
  EXPECT_FALSE(k.tone.events[2].on);
  EXPECT_EQ(k.tone.events[2].at, k.line.writes[3].at);
}

// A key line whose every write takes 1 ms, as a USB serial adapter's modem-line change does.
class BlockingKeyLine : public RecordingKeyLine {
 public:
  explicit BlockingKeyLine(FakeClock* clock) : RecordingKeyLine(clock), clock_(clock) {}
  void write_port_control(uint16_t port_base, uint8_t value) override {
    RecordingKeyLine::write_port_control(port_base, value);
    clock_->advance(TIMER_HZ / 1000);
  }

 private:
  FakeClock* clock_;
};

TEST(SendElements, AKeyLineThatBlocksKeepsEveryElementAndTheSendLength) {
  Keyer k;
  BlockingKeyLine line{&k.clock};
  k.devices.key_line = &line;
  k.send("PARIS", 55);
  const std::vector<PortWrite>& w = line.writes;
  ASSERT_GT(w.size(), 40u);
  for (size_t i = 2; i + 2 < w.size(); ++i) ASSERT_EQ(w[i + 1].at - w[i].at, 27117u) << "after write " << i;
  const uint64_t codes = w.size() - 2;
  EXPECT_EQ(w.back().at - w[1].at, codes * 27117) << "the blocking writes do not add up";
}

// Counts the sends the clock was told about, and whether the line was written inside one.
class SendingClock : public FakeClock {
 public:
  int started = 0;
  int ended = 0;
  void sending_started() override { ++started; }
  void sending_ended() override { ++ended; }
};

TEST(SendElements, TheClockKnowsWhenASendIsTimedOnEveryWayOut) {
  struct Case {
    const char* name;
    std::string message;
    const char* keys;
    int sends;
  };
  const Case cases[] = {
      {"a whole send", "E", "", 1},
      {"aborted with Esc", "EEE", "\x1b", 1},
      {"nothing to send", "#E", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendingClock clock;
    TestBackend backend{&clock};
    Console con;
    con.backend = &backend;
    RecordingKeyLine line{&clock};
    Devices devices{&clock, &line, nullptr};
    if (*c.keys != '\0') backend.add_keys(c.keys, 100);
    ElementBuffers b;
    int16_t serial = 0;
    std::string serial_text;
    encode_message(c.message, b, serial, serial_text, false);
    TypeAheadBuffer type_ahead;
    send_elements(b, Wpm(30), CalibrationFactor(1), PortBase(LPT1), type_ahead, false, con, devices);
    EXPECT_EQ(clock.started, c.sends);
    EXPECT_EQ(clock.ended, c.sends);
  }
}

TEST(SendElements, FullBuffersAreSentWhole) {
  Keyer k;
  k.send(std::string(60, '0'), 64, false, 0);  // factor 0: no waits, only the codes
  EXPECT_EQ(k.line.writes.size(), 1u + 4 * 253 + 1);
}

}  // namespace

namespace {

std::vector<uint64_t> gaps(const std::vector<PortWrite>& w) {
  std::vector<uint64_t> g;
  for (size_t i = 1; i + 1 < w.size(); ++i) g.push_back(w[i + 1].at - w[i].at);
  return g;
}

TEST(SendOptions, WeightingMovesTimeFromTheGapToTheElementAndKeepsTheCharacterLength) {
  struct Case {
    int weighting;
    uint64_t down;     // the dot of E
    uint64_t first_up; // the gap unit after it
  };
  const Case cases[] = {
      {50, UNIT_30 + 1, UNIT_30},
      {80, UNIT_30 + UNIT_30 * 60 / 100 + 1, UNIT_30 * 40 / 100},
      {20, UNIT_30 * 40 / 100 + 1, UNIT_30 + UNIT_30 * 60 / 100},
      {99, UNIT_30 + UNIT_30 * 60 / 100 + 1, UNIT_30 * 40 / 100},  // held to 80
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("weighting " + std::to_string(c.weighting));
    Keyer k;
    ElementBuffers b{{"1000"}};
    SendOptions o;
    o.weighting = c.weighting;
    EXPECT_TRUE(send_elements(b, Wpm(30), CalibrationFactor(1), PortBase(LPT1), k.type_ahead, false, k.con, k.devices, o));
    ASSERT_EQ(k.line.values(), (std::vector<uint8_t>{9, 1, 9, 9, 9, 8}));
    EXPECT_EQ(gaps(k.line.writes), (std::vector<uint64_t>{c.down, c.first_up, UNIT_30, UNIT_30 - 1}));
  }
  // A dash carries the weighting once, not on each of its three units.
  Keyer k;
  ElementBuffers b{{"111000"}};
  SendOptions o;
  o.weighting = 80;
  send_elements(b, Wpm(30), CalibrationFactor(1), PortBase(LPT1), k.type_ahead, false, k.con, k.devices, o);
  std::vector<uint64_t> g = gaps(k.line.writes);
  EXPECT_EQ(g[0], UNIT_30 + UNIT_30 * 60 / 100 + 1);
  EXPECT_EQ(g[1], UNIT_30);
  EXPECT_EQ(g[2], UNIT_30);
  EXPECT_EQ(g[3], UNIT_30 * 40 / 100);
}

TEST(SendOptions, NetworkCodesToneLeadAndHeldPtt) {
  Keyer k;
  ElementBuffers b{{std::string("1000") + CODE_HALF_GAP + CODE_SPEED_UP_2 + "10" + CODE_SPEED_DOWN_2 + "10"}};
  SendOptions o;
  o.tone_hz = 600;
  o.ptt_lead_ms = 10;
  o.hold_ptt = true;
  k.clock.now = 0;
  EXPECT_TRUE(send_elements(b, Wpm(30), CalibrationFactor(1), PortBase(LPT1), k.type_ahead, true, k.con, k.devices, o));
  const std::vector<PortWrite>& w = k.line.writes;
  ASSERT_EQ(k.line.values(), (std::vector<uint8_t>{9, 1, 9, 9, 9, 9, 1, 9, 1, 9, 9}))
      << "ends on key up: PTT stays on";
  EXPECT_EQ(w[1].at - w[0].at, 11931u + 2) << "10 ms of PTT before the first key down";
  EXPECT_EQ(w[5].at - w[4].at, UNIT_30) << "the last unit of E";
  EXPECT_EQ(w[6].at - w[5].at, UNIT_30 / 2) << "the half-unit gap";
  EXPECT_EQ(w[7].at - w[6].at, 46607u) << "+ goes to 32 wpm";
  EXPECT_EQ(w[9].at - w[8].at, UNIT_30) << "- back to 30";
  EXPECT_EQ(k.tone.events.front().hz, 600);
}

TEST(SendOptions, APollThatSaysNoAbortsWithinAFewMillisecondsAndReleases) {
  Keyer k;
  SendOptions o;
  o.hold_ptt = true;  // an abort releases all the same
  const uint64_t abort_at = UNIT_30 + UNIT_30 / 2;  // in the middle of the gap after the dot
  o.poll = [&k, abort_at] { return k.clock.now < abort_at; };
  ElementBuffers b{{"10111000"}};
  EXPECT_FALSE(send_elements(b, Wpm(30), CalibrationFactor(1), PortBase(LPT1), k.type_ahead, true, k.con, k.devices, o));
  EXPECT_EQ(k.line.values(), (std::vector<uint8_t>{9, 1, 9, 8}));
  EXPECT_LT(k.line.writes.back().at - abort_at, TIMER_HZ * 5 / 1000) << "within 5 ms, not at the unit's end";
  EXPECT_FALSE(k.tone.sounding);
  // Looking at the network meanwhile does not move a unit's end: the writes come exactly when
  // they come without it.
  Keyer whole;
  SendOptions yes;
  yes.poll = [] { return true; };
  send_elements(b, Wpm(30), CalibrationFactor(1), PortBase(LPT1), whole.type_ahead, false, whole.con, whole.devices, yes);
  Keyer plain;
  send_elements(b, Wpm(30), CalibrationFactor(1), PortBase(LPT1), plain.type_ahead, false, plain.con, plain.devices);
  EXPECT_EQ(gaps(whole.line.writes), gaps(plain.line.writes));
  EXPECT_EQ(gaps(plain.line.writes).at(1), UNIT_30);
  // Esc at the keyboard says so too.
  Keyer esc;
  esc.backend.add_keys("\x1b", 100);
  EXPECT_FALSE(send_elements(b, Wpm(30), CalibrationFactor(1), PortBase(LPT1), esc.type_ahead, false, esc.con, esc.devices));
  EXPECT_EQ(esc.line.values(), (std::vector<uint8_t>{9, 1, 8}));
}

}  // namespace

namespace {

// Writes' intervals, from the first key-down on, and their values.
std::vector<uint64_t> intervals(const std::vector<PortWrite>& w) {
  std::vector<uint64_t> out;
  for (size_t i = 2; i < w.size(); ++i) out.push_back(w[i].at - w[i - 1].at);
  return out;
}

uint64_t paris_counts(double wpm, double units) { return static_cast<uint64_t>(TIMER_HZ * 1.2 / wpm * units); }

}  // namespace

TEST(SendOptions, ParisUnitFarnsworthSpacingMarksAndRefillOnOneSchedule) {
  // E, a spacing unit, then (by refill) T: PARIS units of 1200/wpm ms, one schedule for both.
  Keyer k;
  ElementBuffers b;
  b.strings[0] = std::string("91") + "0" + CODE_SPACING;
  int marks = 0;
  int refills = 0;
  SendOptions o;
  o.paris_unit = true;
  o.at_mark = [&] { ++marks; };
  o.refill = [&](ElementBuffers& next, uint8_t& speed) {
    if (refills++ > 0) return false;
    next.strings[0] = "91110";
    speed = 40;  // the next character's speed
    return true;
  };
  ASSERT_TRUE(send_elements(b, Wpm(20), CalibrationFactor(1), PortBase(LPT1), k.type_ahead, false, k.con, k.devices, o));
  EXPECT_EQ(k.line.values(), (std::vector<uint8_t>{9, 1, 9, 9, 1, 1, 1, 9, 8}));
  EXPECT_EQ(marks, 2);
  const std::vector<uint64_t> gaps = intervals(k.line.writes);
  const std::vector<uint64_t> want = {paris_counts(20, 1), paris_counts(20, 1), paris_counts(20, 1),
                                      paris_counts(40, 1), paris_counts(40, 1), paris_counts(40, 1), paris_counts(40, 1)};
  ASSERT_EQ(gaps.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(static_cast<double>(gaps[i]), static_cast<double>(want[i]), 2) << i;

  // Farnsworth 30 at 15 wpm: elements and the gaps inside a character at 30, spacing units
  // stretched so 31 element units at 30 and 19 spacing units make a word of 15 wpm.
  Keyer f;
  ElementBuffers e;
  e.strings[0] = std::string("1") + "0" + CODE_SPACING + "1";
  SendOptions fo;
  fo.paris_unit = true;
  fo.farnsworth_wpm = 30;
  send_elements(e, Wpm(15), CalibrationFactor(1), PortBase(LPT1), f.type_ahead, false, f.con, f.devices, fo);
  const std::vector<uint64_t> fg = intervals(f.line.writes);
  ASSERT_GE(fg.size(), 3u);
  const double spacing = (paris_counts(15, 50) - paris_counts(30, 31)) / 19.0;
  EXPECT_NEAR(static_cast<double>(fg[0]), static_cast<double>(paris_counts(30, 1)), 2);
  EXPECT_NEAR(static_cast<double>(fg[1]), static_cast<double>(paris_counts(30, 1)), 2);
  EXPECT_NEAR(static_cast<double>(fg[2]), spacing, 2);
  // Below its speed Farnsworth does nothing: a spacing unit is a unit.
  Keyer n;
  fo.farnsworth_wpm = 10;
  send_elements(e, Wpm(15), CalibrationFactor(1), PortBase(LPT1), n.type_ahead, false, n.con, n.devices, fo);
  EXPECT_NEAR(static_cast<double>(intervals(n.line.writes)[2]), static_cast<double>(paris_counts(15, 1)), 2);
}

TEST(SendOptions, DashPercentAndKeyCompensationShapeADotAndADash) {
  // A dot, then a dash at 20 wpm. A dash percent stretches dashes only: at 132% the dash is 3.96
  // units, the dot and the gaps stay one unit. Key compensation of 10 ms lengthens each element
  // and shortens the gap after it as much: the dot 70 ms, the gap 50 ms, the dash 190 ms, and
  // the character keeps its length.
  const double comp = TIMER_HZ * 0.010;
  struct Row {
    const char* what;
    int dash_percent;
    int key_comp_ms;
    double dot, gap, dash, whole;
  };
  const auto counts = [](double wpm, double units) { return static_cast<double>(paris_counts(wpm, units)); };
  const Row rows[] = {
      {"dash at 132%", 132, 0, counts(20, 1), counts(20, 1), counts(20, 3.96),
       counts(20, 6.96)},
      {"key compensation 10 ms", 100, 10, counts(20, 1) + comp, counts(20, 1) - comp,
       counts(20, 3) + comp, counts(20, 6)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Keyer k;
    ElementBuffers b;
    b.strings[0] = "101110";
    SendOptions o;
    o.paris_unit = true;
    o.dash_percent = row.dash_percent;
    o.key_comp_ms = row.key_comp_ms;
    send_elements(b, Wpm(20), CalibrationFactor(1), PortBase(LPT1), k.type_ahead, false, k.con, k.devices, o);
    const std::vector<PortWrite>& w = k.line.writes;
    ASSERT_EQ(k.line.values(), (std::vector<uint8_t>{9, 1, 9, 1, 1, 1, 9, 8}));
    EXPECT_NEAR(static_cast<double>(w[2].at - w[1].at), row.dot, 2);
    EXPECT_NEAR(static_cast<double>(w[3].at - w[2].at), row.gap, 2);
    EXPECT_NEAR(static_cast<double>(w[6].at - w[3].at), row.dash, 4);
    EXPECT_NEAR(static_cast<double>(w[7].at - w[1].at), row.whole, 6);
  }
}
