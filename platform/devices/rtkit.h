// Real-time scheduling granted by rtkit (org.freedesktop.RealtimeKit1 on the system bus): on a
// desktop a user's RLIMIT_RTPRIO is 0 and this is how sound and timing threads get a real-time
// class without privilege.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>

struct sd_bus;

// The system bus connection rtkit is asked over: opened by the first request and kept, so a
// later request is one short call. Once the bus or rtkit has failed, nothing is asked again.
struct RtkitBus {
  sd_bus* bus = nullptr;
  bool failed = false;
  int priority_max = 0;  // rtkit's MaxRealtimePriority
  uint64_t window_start_s = 0;  // this window of RTKIT_WINDOW_S, and the requests made in it
  int requests = 0;
  bool asked = false;  // MakeThreadRealtime was called on this connection
  RtkitBus() = default;
  ~RtkitBus();
  RtkitBus(const RtkitBus&) = delete;
  RtkitBus& operator=(const RtkitBus&) = delete;
};

// Asks rtkit to run `thread` (one of this process's) under its real-time class (SCHED_RR,
// reset on fork) at `priority`, or at rtkit's highest where that is lower. Returns the priority
// granted, or 0 where there is no bus, no rtkit, or rtkit refuses. The first request connects,
// reads rtkit's limits and lowers RLIMIT_RTTIME to what rtkit requires (four steps); a later one
// is one call. No step waits longer than RTKIT_TIMEOUT_US, but the first MakeThreadRealtime on a
// connection RTKIT_FIRST_TIMEOUT_US.
int rtkit_make_thread_real_time(RtkitBus& rtkit, pid_t thread, int priority);

constexpr uint64_t RTKIT_TIMEOUT_US = 200000;
// The first MakeThreadRealtime on a connection, once the bus has answered: rtkit asks polkit,
// which on a loaded machine can take longer than a request made at a send's start may wait.
constexpr uint64_t RTKIT_FIRST_TIMEOUT_US = 2000000;

// By default rtkit serves each user at most 25 requests in 20 s and refuses the rest, the
// user's sound server's included: a keyer sending one character per message would spend them
// all. At most RTKIT_REQUESTS_PER_WINDOW are made in a window; later sends in it get the fair
// class.
constexpr uint64_t RTKIT_WINDOW_S = 20;
constexpr int RTKIT_REQUESTS_PER_WINDOW = 8;
// Counts one request at `now_s` (seconds on any steady clock) unless the window has none left.
bool take_rtkit_request(RtkitBus& rtkit, uint64_t now_s);

// The RLIMIT_RTTIME rtkit accepts: a hard limit no higher than its RTTimeUSecMax, and a soft
// one no higher than the hard; lower limits the user set are kept.
rlimit rttime_limit_for_rtkit(const rlimit& current, uint64_t usec_max);
