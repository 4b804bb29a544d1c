// Unit timing on the wide timer count. pit_delay (the pauses of the user interface and the
// calibration): a period ends at the first reading at least `ticks` counts after the previous
// period's end, and the next one starts at that reading. The units of a send: on one schedule,
// each ending a whole unit after the previous one's scheduled end. Measured on 64 bits, a long
// preemption only makes one period late instead of wrapping the 16-bit distance.
#include "trovik/morse/element_timing.h"

// One unit at w wpm is about 1,491,450 / w counts (1250 / w ms): 48 units per "PARIS " with
// five-unit word gaps, so the word rate equals the speed. period_count is the fewest periods
// whose length fits in 16 bits.
const SpeedEntry SPEED_TABLE[SPEED_TABLE_MAX_WPM - SPEED_TABLE_MIN_WPM + 1] = {
    {5, 59657}, {4, 62143}, {4, 53266}, {3, 62143}, {3, 55238},  // 5-9
    {3, 49715}, {3, 45195}, {2, 62143}, {2, 57363}, {2, 53266},  // 10-14
    {2, 49715}, {2, 46607}, {2, 43866}, {2, 41429}, {2, 39248},  // 15-19
    {2, 37286}, {2, 35510}, {2, 33896}, {1, 64845}, {1, 62143},  // 20-24
    {1, 59657}, {1, 57363}, {1, 55238}, {1, 53266}, {1, 51429},  // 25-29
    {1, 49715}, {1, 48111}, {1, 46607}, {1, 45195}, {1, 43866},  // 30-34
    {1, 42612}, {1, 41429}, {1, 40309}, {1, 39248}, {1, 38242},  // 35-39
    {1, 37286}, {1, 36376}, {1, 35510}, {1, 34685}, {1, 33896},  // 40-44
    {1, 33143}, {1, 32423}, {1, 31733}, {1, 31072}, {1, 30437},  // 45-49
    {1, 29829}, {1, 29244}, {1, 28681}, {1, 28140}, {1, 27619},  // 50-54
    {1, 27117}, {1, 26633}, {1, 26166}, {1, 25714}, {1, 25279},  // 55-59
    {1, 24857}, {1, 24450}, {1, 24055}, {1, 23674}, {1, 23304},  // 60-64
};

const SpeedEntry& speed_entry(int wpm) {
  if (wpm < SPEED_TABLE_MIN_WPM) wpm = SPEED_TABLE_MIN_WPM;
  if (wpm > SPEED_TABLE_MAX_WPM) wpm = SPEED_TABLE_MAX_WPM;
  return SPEED_TABLE[wpm - SPEED_TABLE_MIN_WPM];
}

namespace {

// Sleep ends this far before a deadline and the rest is spun. A long spin covers late
// wake-ups of up to 0.6 ms (0.6 ms of 22.7 ms at 55 wpm, far from the real-time throttling);
// it is safe where nothing preempts it: in a real-time class, and in the fair class on a CPU
// that was idle while we slept, which is what late wake-ups tell (0.07-0.1 ms at the median:
// a short spin leaves the p99 at 0.06-0.1 ms, the long one at 0.02). On a CPU kept busy by
// other work wake-ups come at once, but a spin longer than the keying's 0.1 ms scheduler slice
// is preempted at the next tick and the unit ends 4 ms late; there the spin stays inside the
// slice. A period shorter than the margin divided by 9% spins only its last 9%.
constexpr uint64_t SPIN_MARGIN_SHORT = TIMER_HZ * 50 / 1000000;  // 0.05 ms
constexpr uint64_t SPIN_MARGIN_LONG = TIMER_HZ * 600 / 1000000;  // 0.6 ms
constexpr uint64_t WAKE_LATENESS_IDLE_CPU = TIMER_HZ * 60 / 1000000;  // 0.06 ms
constexpr uint64_t SPIN_SHARE_PERCENT = 9;

uint64_t spin_margin(const Clock& clock, uint64_t length) {
  const bool spin_long = clock.timing_in_real_time() || clock.typical_wake_lateness() > WAKE_LATENESS_IDLE_CPU;
  const uint64_t most = spin_long ? SPIN_MARGIN_LONG : SPIN_MARGIN_SHORT;
  uint64_t share = length * SPIN_SHARE_PERCENT / 100;
  return share < most ? share : most;
}

// Returns the first reading at or after `end`, starting from the reading `now`.
uint64_t wait_until(Clock& clock, uint64_t now, uint64_t end, uint64_t margin) {
  // sleep_until may return early (a signal); sleep again rather than spin the difference.
  while (now + margin < end) {
    clock.sleep_until(end - margin);
    now = clock.read_timer_counter();
  }
  while (now < end) now = clock.read_timer_counter();
  return now;
}

}  // namespace

// Not interrupted by exit signals: the longest single call is a short pause of the user
// interface, and the key loop acts on the signal at its next keyboard poll.
void pit_delay(Clock& clock, PeriodCount count, PeriodTicks ticks) {
  if (count.value == 0) return;
  const uint64_t margin = spin_margin(clock, ticks.value);
  uint64_t start = clock.read_timer_counter();
  for (int left = count.value; left > 0; --left) start = wait_until(clock, start, start + ticks.value, margin);
}

void begin_unit(Clock& clock, UnitSchedule& schedule, uint64_t length) {
  if (length == 0) return;
  const uint64_t now = clock.read_timer_counter();
  const uint64_t stall = length * STALL_SHARE_PERCENT / 100;
  if (!schedule.running || now > schedule.end + stall) schedule.end = now;
  schedule.end += length;
  schedule.running = true;
}

void wait_unit_end(Clock& clock, const UnitSchedule& schedule) {
  if (!schedule.running) return;
  const uint64_t now = clock.read_timer_counter();
  if (now >= schedule.end) return;
  wait_until(clock, now, schedule.end, spin_margin(clock, schedule.end - now));
}

uint8_t calibration_factor_for(int32_t measured_hundredths) {
  // A clock that did not advance, or a span across midnight, has nothing to measure; the
  // timer here is the system's own clock, so 1 is right in any case.
  if (measured_hundredths <= 0) return 1;
  // 100 / measured to the nearest integer, halves away from zero: 200 gives 1, 201 gives 0.
  int64_t m = measured_hundredths;
  return static_cast<uint8_t>((200 + m) / (2 * m));
}

uint8_t calibrate_delay(Clock& clock) {
  TimeOfDay a = clock.get_time_of_day();
  pit_delay(clock, PeriodCount(100), PeriodTicks(TICKS_10MS));
  TimeOfDay b = clock.get_time_of_day();
  int32_t measured = (int32_t{b.hours} - a.hours) * 360000 + (int32_t{b.minutes} - a.minutes) * 6000 +
                     (int32_t{b.seconds} - a.seconds) * 100 + (int32_t{b.hundredths} - a.hundredths);
  return calibration_factor_for(measured);
}
