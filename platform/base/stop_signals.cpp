#include "platform/base/stop_signals.h"

#include <errno.h>
#include <signal.h>

#include <atomic>

namespace {

constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int STOP_SIGNAL_COUNT = 3;

void (*volatile g_before_stop)() = nullptr;
std::atomic<unsigned> g_stops{0};
struct sigaction g_previous[STOP_SIGNAL_COUNT];
struct sigaction g_ours;

int slot_of(int sig) {
  for (int i = 0; i < STOP_SIGNAL_COUNT; ++i)
    if (STOP_SIGNALS[i] == sig) return i;
  return 0;
}

void on_stop_signal(int sig) {
  // The code the stop interrupted may be about to look at errno; every call here can set it.
  const int saved_errno = errno;
  if (g_before_stop != nullptr) g_before_stop();
  g_stops.fetch_add(1);
  const struct sigaction& previous = g_previous[slot_of(sig)];
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
      (previous.sa_flags & SA_SIGINFO) == 0) {
    // The terminal library's: it restores the terminal, stops, and redraws on SIGCONT.
    previous.sa_handler(sig);
  } else if (previous.sa_handler != SIG_IGN) {
    // The default action, stopping, with this signal let through for once.
    signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
  }
  // Running again: the library may have put its own handler back.
  sigaction(sig, &g_ours, nullptr);
  errno = saved_errno;
}

}  // namespace

void install_stop_signals(void (*before_stop)()) {
  g_before_stop = before_stop;
  g_ours = {};
  g_ours.sa_handler = on_stop_signal;
  sigemptyset(&g_ours.sa_mask);
  g_ours.sa_flags = SA_RESTART;
  for (int i = 0; i < STOP_SIGNAL_COUNT; ++i) {
    struct sigaction current = {};
    sigaction(STOP_SIGNALS[i], nullptr, &current);
    if (current.sa_handler == on_stop_signal) continue;  // installed before
    g_previous[i] = current;
    sigaction(STOP_SIGNALS[i], &g_ours, nullptr);
  }
}

unsigned stop_count() { return g_stops.load(); }
