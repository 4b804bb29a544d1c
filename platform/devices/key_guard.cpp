#include "platform/devices/key_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/devices/key_line.h"

namespace {

// How long a stop waits for the watch to release and log the line before doing it itself.
constexpr int STOP_WAIT_MS = 200;

bool is_key_down(uint8_t value) { return (value & 0x08) == 0; }
bool is_ptt_on(uint8_t value) { return (value & 0x01) != 0; }

int line_index(uint16_t port_base) {
  for (int i = 0; i < LPT_COUNT; ++i)
    if (PORT_BASES[i] == port_base) return i;
  return -1;
}

// What the stop handler reaches: the watching guard's wake-up pipe and two counters.
volatile sig_atomic_t g_wake_fd = -1;
std::atomic<unsigned> g_stops_asked{0};
std::atomic<unsigned> g_stops_done{0};

}  // namespace

KeyGuard::KeyGuard(KeyLine& inner, Clock& clock, const KeyGuardLimits& limits)
    : inner_(inner), clock_(clock), limits_(limits) {}

KeyGuard::~KeyGuard() { end_watch(); }

void KeyGuard::end_watch() {
  if (!watch_.joinable()) return;
  g_wake_fd = -1;
  ending_ = true;
  char byte = 'e';
  if (::write(wake_fds_[1], &byte, 1) < 0) {
    // The watch still ends at its next look.
  }
  watch_.join();
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
  wake_fds_[0] = wake_fds_[1] = -1;
}

void KeyGuard::write_port_control(uint16_t port_base, uint8_t value) {
  std::lock_guard<std::mutex> hold(mutex_);
  int index = line_index(port_base);
  if (index < 0) {
    inner_.write_port_control(port_base, value);
    return;
  }
  const uint64_t now = clock_.read_timer_counter();
  enforce_locked(now);
  Line& line = lines_[index];
  if (line.cut) {
    if (is_key_down(value)) return;
    line.cut = false;
  }
  pass(index, value, now);
}

void KeyGuard::pass(int index, uint8_t value, uint64_t now) {
  Line& line = lines_[index];
  const bool down = is_key_down(value);
  if (down && !line.key_down) line.down_since = now;
  // Nothing keyed from here: the PTT's idle time starts at the key-up (or at PTT on).
  if (!down && (line.key_down || !line.ptt)) line.idle_since = now;
  line.key_down = down;
  line.ptt = is_ptt_on(value);
  line.last = value;
  inner_.write_port_control(PORT_BASES[index], value);
}

void KeyGuard::release_all() {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t now = clock_.read_timer_counter();
  for (int i = 0; i < LPT_COUNT; ++i) {
    lines_[i].cut = false;
    if (lines_[i].last != CONTROL_RELEASE) pass(i, CONTROL_RELEASE, now);
  }
}

void KeyGuard::release_for_stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t now = clock_.read_timer_counter();
  for (int i = 0; i < LPT_COUNT; ++i) {
    if (lines_[i].last != CONTROL_RELEASE) pass(i, CONTROL_RELEASE, now);
    lines_[i].cut = true;
  }
}

void KeyGuard::enforce() {
  std::lock_guard<std::mutex> hold(mutex_);
  enforce_locked(clock_.read_timer_counter());
}

void KeyGuard::enforce_locked(uint64_t now) {
  for (int i = 0; i < LPT_COUNT; ++i) {
    Line& line = lines_[i];
    if (line.key_down && now - line.down_since >= limits_.key_down_counts) {
      pass(i, CONTROL_RELEASE, now);
      line.cut = true;
    } else if (!line.key_down && line.ptt && now - line.idle_since >= limits_.ptt_idle_counts) {
      pass(i, CONTROL_RELEASE, now);
    }
  }
}

uint64_t KeyGuard::next_deadline() {
  std::lock_guard<std::mutex> hold(mutex_);
  uint64_t next = UINT64_MAX;
  for (const Line& line : lines_) {
    if (line.key_down) next = std::min(next, line.down_since + limits_.key_down_counts);
    else if (line.ptt) next = std::min(next, line.idle_since + limits_.ptt_idle_counts);
  }
  return next;
}

void KeyGuard::locked(const std::function<void()>& f) {
  std::lock_guard<std::mutex> hold(mutex_);
  f();
}

void KeyGuard::start_watch() {
  if (watch_.joinable() || pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The watch takes no signal: the handlers keep running on the main thread, as before.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  watch_ = std::thread([this] { watch(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  g_wake_fd = wake_fds_[1];
}

void KeyGuard::watch() {
  while (!ending_) {
    const uint64_t now = clock_.read_timer_counter();
    const unsigned asked = g_stops_asked.load();
    if (asked != g_stops_done.load()) {
      release_for_stop();
      g_stops_done = asked;
    }
    enforce();
    // Whatever starts after `now` falls due a whole limit later at the earliest, so no write
    // needs to wake the watch: it looks again at the nearest deadline or one limit from now.
    const uint64_t deadline = next_deadline();
    uint64_t wait = std::min(limits_.key_down_counts, limits_.ptt_idle_counts);
    if (deadline != UINT64_MAX) wait = deadline > now ? std::min(wait, deadline - now) : 0;
    timespec ts{static_cast<time_t>(wait / TIMER_HZ),
                static_cast<long>(wait % TIMER_HZ * 1000000000 / TIMER_HZ)};
    pollfd p{wake_fds_[0], POLLIN, 0};
    if (ppoll(&p, 1, &ts, nullptr) > 0) {
      char drain[16];
      while (::read(wake_fds_[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

void release_key_line_for_stop() {
  const int fd = g_wake_fd;
  const unsigned asked = g_stops_asked.fetch_add(1) + 1;
  if (fd >= 0) {
    char byte = 's';
    if (::write(fd, &byte, 1) == 1) {
      // The watch releases through the key line itself, so the key log shows it.
      for (int ms = 0; ms < STOP_WAIT_MS; ++ms) {
        if (static_cast<int>(g_stops_done.load() - asked) >= 0) return;
        timespec one_ms{0, 1000000};
        nanosleep(&one_ms, nullptr);
      }
    }
  }
  // No watch, or it is held up (the main thread was stopped inside a write): the lines
  // directly, as after a crash.
  release_key_lines_from_handler();
}
