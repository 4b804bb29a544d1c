#include "trovik/morse/element_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/devices/key_line.h"
#include "platform/testing/fake_devices.h"

namespace {

static_assert(PORT_BASES[0] == PORT_BASES[0] && PORT_BASES[1] == PORT_BASES[1] && PORT_BASES[2] == PORT_BASES[2],
              "the key line maps the same LPT bases the engine writes to");

TEST(SpeedTable, UnitIsAbout1250OverWpmMsInTheFewestPeriods) {
  for (int wpm = SPEED_TABLE_MIN_WPM; wpm <= SPEED_TABLE_MAX_WPM; ++wpm) {
    SCOPED_TRACE(wpm);
    const SpeedEntry& e = speed_entry(wpm);
    double ideal = 1491450.0 / wpm;
    EXPECT_LE(std::fabs(double(e.period_count) * e.period_ticks - ideal), e.period_count);
    if (e.period_count > 1) {
      EXPECT_GT(ideal / (e.period_count - 1), 65535.0) << "one period fewer would do";
    }
  }
}

TEST(SpeedTable, EntriesAndNearestEntryOutsideTheTable) {
  struct Case {
    int wpm;
    uint8_t count;
    uint16_t ticks;
  };
  const Case cases[] = {
      {5, 5, 59657},  {10, 3, 49715}, {20, 2, 37286}, {22, 2, 33896}, {23, 1, 64845},
      {30, 1, 49715}, {55, 1, 27117}, {58, 1, 25714}, {64, 1, 23304},
      {4, 5, 59657},  {0, 5, 59657},  {-3, 5, 59657}, {65, 1, 23304}, {255, 1, 23304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wpm);
    EXPECT_EQ(speed_entry(c.wpm).period_count, c.count);
    EXPECT_EQ(speed_entry(c.wpm).period_ticks, c.ticks);
  }
}

// Counts reads and, once, lets the clock jump as a preempted poll would see it.
class ProbeClock : public FakeClock {
 public:
  int reads = 0;
  uint64_t jump_at = UINT64_MAX;  // the first read at or after this count jumps ...
  uint64_t jump = 0;              // ... by this much
  uint64_t sleep_short_by = 0;    // a sleep wakes this early (a signal), once
  bool real_time = false;         // the send is timed in a real-time class
  uint64_t wake_lateness = 0;     // how late this machine's sleeps typically wake
  bool timing_in_real_time() const override { return real_time; }
  uint64_t typical_wake_lateness() const override { return wake_lateness; }
  uint64_t read_timer_counter() override {
    ++reads;
    if (now >= jump_at) {
      now += jump;
      jump_at = UINT64_MAX;
    }
    return FakeClock::read_timer_counter();
  }
  void sleep_until(uint64_t count) override {
    FakeClock::sleep_until(count - sleep_short_by);
    sleep_short_by = 0;
  }
};

TEST(PitDelay, EachPeriodEndsAtTheFirstReadingPastItsLength) {
  struct Case {
    uint8_t count;
    uint16_t ticks;
    uint64_t elapsed;  // the clock moves one count per read: +1 for the reading after the last end
  };
  const Case cases[] = {
      {0, 49715, 0},         // waits no period, reads nothing
      {1, 49715, 49716},     // one 30 wpm unit
      {3, 49715, 149146},    // periods follow each other with no gap
      {1, 64845, 64846},     // 23 wpm: the longest period
      {1, 400, 401},         // shorter than the spin margin: spun only its last 9%
      {100, 11932, 1193201}, // the calibration's second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.count) << " x " << c.ticks);
    ProbeClock clock;
    clock.now = 5000;
    pit_delay(clock, PeriodCount(c.count), PeriodTicks(c.ticks));
    EXPECT_EQ(clock.now - 5000, c.elapsed);
  }
}

TEST(PitDelay, SleepsThroughMostOfAPeriodAndSpinsLongOnlyWhereNothingPreemptsTheSpin) {
  // Each read is one count here, so the reads are the spin. In the fair class on a busy CPU
  // (wake-ups on time) a spin longer than 0.05 ms (60 counts) outlasts the keying's 0.1 ms
  // scheduler slice; under a real-time class, or where late wake-ups show the CPU idles while
  // we sleep, nothing preempts it and 0.6 ms (716 counts) covers them.
  struct Case {
    const char* what;
    bool real_time;
    uint64_t wake_lateness;  // counts
    int spin_counts;
  } cases[] = {
      {"fair class, wake-ups on time", false, 0, 60},
      {"fair class, wake-ups 0.035 ms late (a busy CPU)", false, 42, 60},
      {"fair class, wake-ups 0.06 ms late", false, 71, 60},
      {"fair class, wake-ups 0.07 ms late (an idle CPU)", false, 84, 716},
      {"real-time class", true, 0, 716},
      {"real-time class, late wake-ups", true, 200, 716},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeClock clock;
    clock.real_time = c.real_time;
    clock.wake_lateness = c.wake_lateness;
    pit_delay(clock, PeriodCount(2), PeriodTicks(49715));
    EXPECT_EQ(clock.now, 2u * 49715 + 1);
    EXPECT_GE(clock.reads, 2 * c.spin_counts);
    EXPECT_LE(clock.reads, 2 * (c.spin_counts + 3));
  }
}

TEST(PitDelay, EarlyWakeSleepsAgainAndStillEndsExactly) {
  ProbeClock clock;
  clock.sleep_short_by = 30000;
  pit_delay(clock, PeriodCount(1), PeriodTicks(49715));
  EXPECT_EQ(clock.now, 49716u);
  EXPECT_LT(clock.reads, 49715 / 5) << "an early wake is slept again, not spun";
}

TEST(PitDelay, PreemptedPollEndsThePeriodAtOnce) {
  // At 23 wpm a 16-bit distance leaves only 691 counts to see the end; a poll that comes
  // 2 ms late would wrap and run the period on by 65536 counts. Here it ends at that poll,
  // and the next period starts from it.
  const uint16_t ticks = 64845;
  const uint64_t late = TIMER_HZ * 2 / 1000;  // 2386 counts
  ProbeClock clock;
  clock.jump_at = ticks - 10;
  clock.jump = late;
  pit_delay(clock, PeriodCount(2), PeriodTicks(ticks));
  uint64_t first_end = ticks - 10 + late;
  EXPECT_EQ(clock.now, first_end + ticks + 1);
}

// Units on one schedule, with `between` counts of other work (a poll, a log write, a late
// wake-up) before each unit begins and `blocked` counts inside it (a port write that blocks):
// returns the reading at which each unit's wait ended.
std::vector<uint64_t> scheduled_ends(ProbeClock& clock, const std::vector<uint64_t>& lengths, uint64_t between,
                                     uint64_t blocked) {
  UnitSchedule schedule;
  std::vector<uint64_t> ends;
  for (uint64_t length : lengths) {
    clock.advance(between);
    begin_unit(clock, schedule, length);
    clock.advance(blocked);
    wait_unit_end(clock, schedule);
    ends.push_back(clock.now - 1);  // the fake clock moved one count past its last reading
  }
  return ends;
}

TEST(UnitSchedule, EachUnitEndsAWholeUnitAfterThePreviousScheduledEnd) {
  struct Case {
    const char* name;
    uint64_t between;
    uint64_t blocked;
  };
  const Case cases[] = {
      {"nothing between the units", 0, 0},
      {"a slow keyboard poll and log write (20 us)", 24, 0},
      {"a late wake-up of 2 ms", 2386, 0},
      {"a port write that blocks for 1 ms", 0, 1193},
      {"both, still under a quarter unit", 2386, 1193},
  };
  const std::vector<uint64_t> lengths = {27117, 27117, 3 * 27117, 27117, 2 * 37286, 19886};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeClock clock;
    clock.now = 1000;
    std::vector<uint64_t> ends = scheduled_ends(clock, lengths, c.between, c.blocked);
    // The first unit starts at its own reading (1000 + between); every later one at the end
    // before it, so the time between never adds up.
    uint64_t end = 1000 + c.between;
    for (size_t i = 0; i < lengths.size(); ++i) {
      end += lengths[i];
      EXPECT_EQ(ends[i], end) << "unit " << i;
    }
  }
}

TEST(UnitSchedule, AStallOfMoreThanAQuarterUnitStartsTheScheduleAgain) {
  const uint64_t unit = 27117;  // 55 wpm
  for (uint64_t stall : {unit / 4, unit / 4 + 1, 10 * unit}) {
    SCOPED_TRACE(stall);
    ProbeClock clock;
    UnitSchedule schedule;
    begin_unit(clock, schedule, unit);
    wait_unit_end(clock, schedule);
    const uint64_t first_end = clock.now - 1;
    clock.advance(stall - 1);  // the next reading comes `stall` counts after the first end
    const uint64_t begun = clock.now;
    begin_unit(clock, schedule, unit);
    wait_unit_end(clock, schedule);
    if (stall <= unit / 4)
      EXPECT_EQ(clock.now - 1, first_end + unit) << "late, but kept on the schedule";
    else
      EXPECT_EQ(clock.now - 1, begun + unit) << "a whole unit from the stall, not cut short";
  }
}

TEST(UnitSchedule, ALengthOfZeroTakesNoTimeAndSleepsWhereItCan) {
  ProbeClock clock;
  UnitSchedule schedule;
  begin_unit(clock, schedule, 0);
  wait_unit_end(clock, schedule);
  EXPECT_EQ(clock.reads, 0);
  begin_unit(clock, schedule, 74572);  // 20 wpm
  wait_unit_end(clock, schedule);
  EXPECT_EQ(clock.now - 1, 74572u);
  EXPECT_LT(clock.reads, 74572 / 20) << "spins only the last stretch";
}

TEST(CalibrationFactor, NearestIntegerOfHundredOverMeasured) {
  struct Case {
    int32_t measured;
    uint8_t factor;
  };
  const Case cases[] = {
      {100, 1}, {67, 1},  {200, 1}, {201, 0}, {1000, 0}, {66, 2}, {50, 2}, {41, 2}, {40, 3},
      {29, 3},  {28, 4},  {23, 4},  {22, 5}, {1, 100},
      {0, 1}, {-5, 1}, {-8639900, 1},  // nothing measured, or across midnight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.measured);
    EXPECT_EQ(calibration_factor_for(c.measured), c.factor);
  }
}

// A timer that runs `speedup` times as fast as its nominal rate against the time of day.
class FastTimerClock : public FakeClock {
 public:
  uint64_t speedup = 1;
  TimeOfDay get_time_of_day() override {
    uint64_t saved = now;
    now /= speedup;
    TimeOfDay t = FakeClock::get_time_of_day();
    now = saved;
    return t;
  }
};

TEST(CalibrateDelay, MeasuresOneSecondOfTimerAgainstTheClock) {
  struct Case {
    const char* name;
    uint32_t start;  // hundredths since midnight
    uint64_t speedup;
    uint8_t factor;
  };
  const Case cases[] = {
      {"nominal, across the hour", 10 * 360000 + 59 * 6000 + 59 * 100 + 80, 1, 1},
      {"timer twice as fast", 12 * 360000, 2, 2},
      {"across midnight", 23 * 360000 + 59 * 6000 + 59 * 100 + 50, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastTimerClock clock;
    clock.day_start_hundredths = c.start;
    clock.speedup = c.speedup;
    EXPECT_EQ(calibrate_delay(clock), c.factor);
  }
}

}  // namespace
