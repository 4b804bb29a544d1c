#include "platform/devices/rtkit.h"

#if HAVE_LIBSYSTEMD
#include <systemd/sd-bus.h>
#endif
#include <time.h>

#if HAVE_LIBSYSTEMD
namespace {
constexpr const char* SERVICE = "org.freedesktop.RealtimeKit1";
constexpr const char* OBJECT = "/org/freedesktop/RealtimeKit1";

uint64_t now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// sd-bus would wait for the bus's authentication for up to 90 s: a hung bus must not hold the
// keying that long.
bool wait_until_ready(sd_bus* bus, uint64_t timeout_us) {
  const uint64_t deadline = now_us() + timeout_us;
  for (;;) {
    int r = sd_bus_is_ready(bus);
    if (r != 0) return r > 0;
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return false;
    if (r > 0) continue;
    const uint64_t now = now_us();
    if (now >= deadline || sd_bus_wait(bus, deadline - now) < 0) return false;
  }
}

// Connects and reads rtkit's limits; rtkit grants nothing to a process whose RLIMIT_RTTIME
// hard limit is above its RTTimeUSecMax, so that limit is lowered here.
bool open_bus(RtkitBus& rtkit) {
  if (sd_bus_open_system(&rtkit.bus) < 0) return false;
  sd_bus_set_method_call_timeout(rtkit.bus, RTKIT_TIMEOUT_US);
  if (!wait_until_ready(rtkit.bus, RTKIT_TIMEOUT_US)) return false;
  int32_t priority_max = 0;
  int64_t usec_max = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const bool read = sd_bus_get_property_trivial(rtkit.bus, SERVICE, OBJECT, SERVICE, "MaxRealtimePriority",
                                                &error, 'i', &priority_max) >= 0 &&
                    sd_bus_get_property_trivial(rtkit.bus, SERVICE, OBJECT, SERVICE, "RTTimeUSecMax", &error,
                                                'x', &usec_max) >= 0;
  sd_bus_error_free(&error);
  if (!read || priority_max < 1 || usec_max < 1) return false;
  rlimit limit;
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  limit = rttime_limit_for_rtkit(limit, static_cast<uint64_t>(usec_max));
  if (setrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  rtkit.priority_max = priority_max;
  return true;
}
}  // namespace

// Not flushed: on a bus that never answered, sd-bus would wait out its authentication timeout.
// Every request waits for its reply, so nothing is left unsent.
RtkitBus::~RtkitBus() { sd_bus_close_unref(bus); }
#else
// Built without libsystemd: there is no bus to ask, and the fair class (or RLIMIT_RTPRIO's
// real-time class) serves.
RtkitBus::~RtkitBus() {}
#endif

rlimit rttime_limit_for_rtkit(const rlimit& current, uint64_t usec_max) {
  rlimit limit = current;
  if (limit.rlim_max > usec_max) limit.rlim_max = static_cast<rlim_t>(usec_max);
  if (limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
  return limit;
}

bool take_rtkit_request(RtkitBus& rtkit, uint64_t now_s) {
  if (rtkit.requests == 0 || now_s >= rtkit.window_start_s + RTKIT_WINDOW_S) {
    rtkit.window_start_s = now_s;
    rtkit.requests = 0;
  }
  if (rtkit.requests >= RTKIT_REQUESTS_PER_WINDOW) return false;
  ++rtkit.requests;
  return true;
}

int rtkit_make_thread_real_time(RtkitBus& rtkit, pid_t thread, int priority) {
#if !HAVE_LIBSYSTEMD
  (void)thread;
  (void)priority;
  rtkit.failed = true;
  return 0;
#else
  if (rtkit.failed || priority < 1 || !take_rtkit_request(rtkit, now_us() / 1000000)) return 0;
  if (rtkit.bus == nullptr && !open_bus(rtkit)) {
    rtkit.failed = true;
    return 0;
  }
  if (priority > rtkit.priority_max) priority = rtkit.priority_max;
  // rtkit acts on a request it got even after we stopped waiting for its answer, which would
  // leave the thread real-time when we take it to be fair. The bus has just answered, so the
  // first request (made before anything is timed) may wait longer for rtkit and polkit.
  const bool first = !rtkit.asked;
  rtkit.asked = true;
  if (first) sd_bus_set_method_call_timeout(rtkit.bus, RTKIT_FIRST_TIMEOUT_US);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(rtkit.bus, SERVICE, OBJECT, SERVICE, "MakeThreadRealtime", &error, nullptr, "tu",
                                   static_cast<uint64_t>(thread), static_cast<uint32_t>(priority));
  // A refusal (too many requests in a burst, a lockup just recovered from) may pass; a bus
  // that does not answer in time, or an rtkit that is not there, is not asked again.
  if (r < 0 && !sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED)) rtkit.failed = true;
  if (first) sd_bus_set_method_call_timeout(rtkit.bus, RTKIT_TIMEOUT_US);
  sd_bus_error_free(&error);
  return r < 0 ? 0 : priority;
#endif
}
