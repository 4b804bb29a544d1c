// The key-down guard: every write of every source (typed text, messages, the beacon, network
// text, tune, PTT) passes through it on its way to the key line. Whatever the sender's timing
// or trovik.cfg's calibration says, it lets the key stay down at most a limit of real time,
// and PTT stay on with nothing keyed at most another; past either it writes the release. A
// watch thread makes those cuts on time when no write comes, and releases the line for a
// job-control stop before the process stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/devices/devices.h"

struct KeyGuardLimits {
  uint64_t key_down_counts = 10 * TIMER_HZ;  // continuous key-down
  uint64_t ptt_idle_counts = 30 * TIMER_HZ;  // PTT on, key up, nothing keyed
};

class KeyGuard : public KeyLine {
 public:
  // `inner` and `clock` must outlive the guard.
  KeyGuard(KeyLine& inner, Clock& clock, const KeyGuardLimits& limits);
  ~KeyGuard() override;  // ends the watch
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;

  // Passes `value` on, after the cuts now due. After a cut the key stays up: key-down writes
  // are dropped until the sender writes a key up or the release, so a cut element or tune
  // does not come back for its remaining units.
  void write_port_control(uint16_t port_base, uint8_t value) override;
  void release_all() override;
  // Makes the cuts that are due by now.
  void enforce();
  // The count at which the next cut falls due; UINT64_MAX when nothing is held.
  uint64_t next_deadline();
  // Releases every line for a stop and drops key-down writes until the next release.
  void release_for_stop();
  // Runs `f` with the guard's lock held, so nothing else writes the line meanwhile (the key
  // log's flush between units).
  void locked(const std::function<void()>& f);

  // Starts the thread that makes the cuts on time and answers stop_requested(); real runs
  // only: it reads the clock from another thread.
  void start_watch();
  // Ends the watch thread (the destructor does too); the guard still guards every write.
  void end_watch();

 private:
  struct Line {
    uint8_t last = CONTROL_RELEASE;
    bool key_down = false;
    uint64_t down_since = 0;
    bool ptt = false;
    uint64_t idle_since = 0;  // PTT on and the key up since then
    bool cut = false;         // key-down writes dropped until a key up or the release
  };
  void enforce_locked(uint64_t now);
  void pass(int index, uint8_t value, uint64_t now);
  void watch();

  KeyLine& inner_;
  Clock& clock_;
  KeyGuardLimits limits_;
  std::mutex mutex_;
  Line lines_[LPT_COUNT];
  std::thread watch_;
  std::atomic<bool> ending_{false};
  int wake_fds_[2] = {-1, -1};
};

// For the job-control stop handler (async-signal-safe): has the watching guard release the
// line and waits a moment for it; without one, or when it does not answer, releases the key
// lines directly.
void release_key_line_for_stop();
