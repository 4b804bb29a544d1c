// The real timer and time of day: CLOCK_MONOTONIC scaled to the PC timer's rate.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/devices/cpu_latency.h"
#include "platform/devices/devices.h"
#include "platform/devices/rtkit.h"

// How late sleeps wake, typically: a running average of each wake-up's lateness, capped so a
// rare stall of milliseconds does not count as the rule. A CPU left idle while we sleep
// wakes us late (0.07-0.1 ms at the median in a virtual machine, whose halted CPU the host
// must first run again); a CPU kept busy by other work takes our wake-up at once (0.03-0.04 ms)
// but preempts a long spin. The keying reads it to choose its spin.
struct WakeLateness {
  static constexpr uint64_t CAP = TIMER_HZ * 200 / 1000000;  // 0.2 ms
  uint64_t typical = 0;
  // A wake-up `late` counts after its time (0 for one that came early, for a signal).
  void record(uint64_t late) {
    if (late > CAP) late = CAP;
    typical = (typical * 7 + late) / 8;
  }
};

class SystemClock : public Clock {
 public:
  // Asks the kernel for wake-ups without the default 50 us of timer slack and for a short
  // scheduler slice, so a wake-up runs at once instead of after a busy neighbour's slice;
  // and finds out whether the user allows a real-time class for the sends.
  SystemClock();
  // Where the user allows a real-time class (RLIMIT_RTPRIO above 0, or CAP_SYS_NICE), the
  // keying thread runs under SCHED_FIFO while a send is timed and returns to the fair class
  // afterwards; else, where rtkit grants one, under its SCHED_RR. It spins at most 0.6 ms of each
  // unit, far from the kernel's real-time throttling (95% of each second), and sleeps before
  // every element's end, far within RLIMIT_RTTIME (rtkit's 200 ms of running without a sleep).
  // Silently nothing where the kernel or rtkit refuses.
  void sending_started() override;
  void sending_ended() override;
  bool timing_in_real_time() const override { return real_time_; }
  // One line for --ports: the scheduling class the sends are timed in.
  const std::string& timing_description() const { return timing_description_; }
  // From now on every send keeps idle CPUs awake while it is timed, where the CPU latency QoS
  // file at `path` can be opened; the line for --ports says which.
  void keep_cpus_awake_while_sending(const char* path);
  const std::string& idle_cpus_description() const { return idle_cpus_description_; }
  uint64_t read_timer_counter() override;
  // An absolute clock_nanosleep, so a late wake-up never pushes later deadlines back.
  // Returns early when a signal arrives.
  void sleep_until(uint64_t count) override;
  TimeOfDay get_time_of_day() override;
  uint64_t typical_wake_lateness() const override { return wake_lateness_.typical; }

  // Run before every sleep: work that may wait until then (the key log) is done while the
  // period is slept through instead of lengthening it.
  std::function<void()> before_sleep;

 private:
  void set_fair_class();
  bool short_slice_ = false;
  int fifo_priority_ = 0;  // 0: no real-time class for the sends
  int rtkit_priority_ = 0;  // 0: rtkit grants none
  bool real_time_ = false;  // this send is timed in a real-time class
  pid_t thread_ = gettid();  // the keying thread: the one that makes the clock
  RtkitBus rtkit_;
  std::string timing_description_;
  CpuLatencyRequest cpu_latency_;
  std::string idle_cpus_description_ = "may sleep";
  WakeLateness wake_lateness_;
};

// Puts the calling thread under SCHED_FIFO where the user allows a real-time class, else under
// rtkit's SCHED_RR where rtkit grants it, else asks for the fair class's short slice, as the
// keying does; for the side tone's thread, which must feed the sound server every few
// milliseconds even on a busy machine.
void prefer_real_time_thread();

// Whole counts elapsed by `ts` (rounded down).
uint64_t timer_count_at(const timespec& ts);
// The earliest time at which timer_count_at gives at least `count`.
timespec time_of_timer_count(uint64_t count);
