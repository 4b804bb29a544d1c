#include "platform/devices/system_clock.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
constexpr uint64_t NS_PER_S = 1000000000;

// sched_setattr's argument as the kernel defines it (its header clashes with the C library's,
// which has no wrapper for the call here).
struct SchedAttr {
  uint32_t size;
  uint32_t sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime;
  uint64_t sched_deadline;
  uint64_t sched_period;
  uint32_t sched_util_min;
  uint32_t sched_util_max;
};
constexpr uint64_t RESET_ON_FORK_FLAG = 0x01;  // SCHED_FLAG_RESET_ON_FORK

// The slice asked of the fair class (kernel 6.12 and later; no privilege needed). With the
// default slice a wake-up can wait a few milliseconds behind a busy process on its CPU.
constexpr uint64_t SHORT_SLICE_NS = 100000;  // 0.1 ms
// Any real-time priority runs before every fair task; a low one leaves the sound server's
// (rtkit gives it 5 to 9) ahead of ours only where the user's limit is that low.
constexpr int FIFO_PRIORITY_MAX = 10;

bool set_thread_class(uint32_t policy, uint32_t priority, uint64_t runtime_ns) {
  // From the thread's own attributes, so a nice value the user gave stays.
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return false;
  attr.size = sizeof attr;
  attr.sched_policy = policy;
  attr.sched_priority = priority;
  attr.sched_runtime = runtime_ns;
  // A child started from a real-time thread must not inherit the class. Once set (rtkit sets
  // it too) the kernel lets no unprivileged thread clear it, so it is kept.
  attr.sched_flags = (attr.sched_flags & RESET_ON_FORK_FLAG) | (policy == SCHED_FIFO ? RESET_ON_FORK_FLAG : 0);
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

// Older kernels accept a fair task's sched_runtime and ignore it: read it back.
bool slice_is(uint64_t runtime_ns) {
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return false;
  return attr.sched_policy == SCHED_OTHER && attr.sched_runtime == runtime_ns;
}

// The priority to ask for: the user's RLIMIT_RTPRIO where it is above 0, else the highest we
// would take, which the kernel grants only to a process with CAP_SYS_NICE.
rlim_t rtprio_limit() {
  rlimit limit;
  return getrlimit(RLIMIT_RTPRIO, &limit) == 0 ? limit.rlim_cur : 0;
}

int fifo_priority_to_try() {
  const rlim_t limit = rtprio_limit();
  if (limit == 0) return FIFO_PRIORITY_MAX;
  return limit > static_cast<rlim_t>(FIFO_PRIORITY_MAX) ? FIFO_PRIORITY_MAX : static_cast<int>(limit);
}
}  // namespace

uint64_t timer_count_at(const timespec& ts) {
  // Split so nothing overflows: seconds * rate stays far below 2^64 for any uptime.
  return static_cast<uint64_t>(ts.tv_sec) * TIMER_HZ +
         static_cast<uint64_t>(ts.tv_nsec) * TIMER_HZ / NS_PER_S;
}

timespec time_of_timer_count(uint64_t count) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(count / TIMER_HZ);
  // Round up, so that waking at this time reads the count itself, not the one before.
  ts.tv_nsec = static_cast<long>(((count % TIMER_HZ) * NS_PER_S + TIMER_HZ - 1) / TIMER_HZ);
  return ts;
}

SystemClock::SystemClock() {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  short_slice_ = set_thread_class(SCHED_OTHER, 0, SHORT_SLICE_NS) && slice_is(SHORT_SLICE_NS);
  // Tried once here, so --ports can say what the sends will get.
  int priority = fifo_priority_to_try();
  if (set_thread_class(SCHED_FIFO, static_cast<uint32_t>(priority), 0))
    fifo_priority_ = priority;
  else
    rtkit_priority_ = rtkit_make_thread_real_time(rtkit_, thread_, FIFO_PRIORITY_MAX);
  set_fair_class();
  std::string fair = short_slice_ ? "the fair class with a 0.1 ms slice" : "the fair class, default slice";
  if (fifo_priority_ > 0)
    timing_description_ = "SCHED_FIFO priority " + std::to_string(fifo_priority_) + " (" +
                          (rtprio_limit() > 0 ? "RLIMIT_RTPRIO" : "CAP_SYS_NICE") +
                          ") while sending, else " + fair;
  else if (rtkit_priority_ > 0)
    timing_description_ = "SCHED_RR priority " + std::to_string(rtkit_priority_) + " (rtkit) while sending, else " + fair;
  else
    timing_description_ = fair + " (no real-time class: RLIMIT_RTPRIO is 0, no CAP_SYS_NICE, no rtkit)";
}

void prefer_real_time_thread() {
  if (set_thread_class(SCHED_FIFO, static_cast<uint32_t>(fifo_priority_to_try()), 0)) return;
  RtkitBus rtkit;
  if (rtkit_make_thread_real_time(rtkit, gettid(), FIFO_PRIORITY_MAX) > 0) return;
  set_thread_class(SCHED_OTHER, 0, SHORT_SLICE_NS);
}

void SystemClock::set_fair_class() { set_thread_class(SCHED_OTHER, 0, short_slice_ ? SHORT_SLICE_NS : 0); }

void SystemClock::keep_cpus_awake_while_sending(const char* path) {
  if (open_cpu_latency_request(cpu_latency_, path))
    idle_cpus_description_ = std::string("kept awake (") + path + ")";
  else
    idle_cpus_description_ = "may sleep (" + cpu_latency_.error + ")";
}

void SystemClock::sending_started() {
  set_cpu_latency(cpu_latency_, 0);
  if (fifo_priority_ > 0) real_time_ = set_thread_class(SCHED_FIFO, static_cast<uint32_t>(fifo_priority_), 0);
  // The kernel lets no unprivileged thread return to a real-time class it left: rtkit is
  // asked again for every send, before its first element is timed.
  if (rtkit_priority_ > 0) real_time_ = rtkit_make_thread_real_time(rtkit_, thread_, rtkit_priority_) > 0;
}

void SystemClock::sending_ended() {
  // Always, not only after a grant: rtkit may grant a request whose answer came too late.
  set_fair_class();
  real_time_ = false;
  set_cpu_latency(cpu_latency_, CPU_LATENCY_ANY);
}

uint64_t SystemClock::read_timer_counter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return timer_count_at(ts);
}

void SystemClock::sleep_until(uint64_t count) {
  if (before_sleep) before_sleep();
  // Work done before the sleep that runs past its time is not the wake-up's lateness.
  if (read_timer_counter() >= count) return;
  timespec ts = time_of_timer_count(count);
  // EINTR returns early, as the interface allows; the caller reads the clock and decides.
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  const uint64_t woke = read_timer_counter();
  wake_lateness_.record(woke > count ? woke - count : 0);
}

TimeOfDay SystemClock::get_time_of_day() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  TimeOfDay t;
  t.hours = static_cast<uint16_t>(local.tm_hour);
  t.minutes = static_cast<uint16_t>(local.tm_min);
  t.seconds = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);  // leap second
  t.hundredths = static_cast<uint16_t>(ts.tv_nsec / 10000000);
  return t;
}
