// Exit signals become a flag the programs act on where they poll; fatal signals release the
// devices and the terminal from inside the handler, then die as they would have.
//
// Closing a terminal window sends several hangups at once (the kernel's, the shell's, the
// program's own when it sees the terminal gone). Leaving at the second one would cut the
// save the first one started, so a further signal only starts a watchdog: a program that
// has not ended by the time it fires is stuck, and the watchdog ends it from the handler.
#include "platform/base/exit_signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int EXIT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
constexpr int MAX_CLEANUPS = 8;
// Far more than leaving normally takes (a save is a few milliseconds), short enough that
// a user who asks twice is not kept waiting.
constexpr time_t WATCHDOG_SECONDS = 2;

volatile sig_atomic_t g_pending_signal = 0;
volatile sig_atomic_t g_cleaning_up = 0;
// Written before the handlers can see them: a count that only grows over filled slots.
void (*volatile g_cleanups[MAX_CLEANUPS])() = {};
volatile sig_atomic_t g_cleanup_count = 0;
void (*volatile g_terminal_reset)() = nullptr;
bool g_installed = false;

// The watchdog: a one-shot timer whose signal ends the process. Without a timer (none could be
// made) further signals are ignored until the same time has passed since the first one.
timer_t g_watchdog;
volatile sig_atomic_t g_have_watchdog = 0;
volatile sig_atomic_t g_watchdog_armed = 0;
timespec g_first_signal_time = {};

// A file a save is writing, removed on a forced exit or a crash so it is never left behind.
char g_unfinished_file[4096] = {};
volatile sig_atomic_t g_unfinished_file_set = 0;

// A stack of its own, so a stack overflow can still release the key line.
alignas(16) char g_alt_stack[64 * 1024];

void run_crash_cleanups() {
  if (g_cleaning_up) return;  // a cleanup that crashed must not run everything again
  g_cleaning_up = 1;
  for (int i = 0; i < g_cleanup_count; ++i) {
    if (g_cleanups[i] != nullptr) g_cleanups[i]();
  }
  if (g_terminal_reset != nullptr) g_terminal_reset();
  if (g_unfinished_file_set) unlink(g_unfinished_file);
}

[[noreturn]] void leave_from_handler() {
  run_crash_cleanups();
  _exit(128 + g_pending_signal);
}

void on_watchdog(int) { leave_from_handler(); }

void on_exit_signal(int sig) {
  if (g_pending_signal == 0) {
    clock_gettime(CLOCK_MONOTONIC, &g_first_signal_time);
    g_pending_signal = sig;
    return;
  }
  // A further one: the program is leaving, or stuck. Give it the watchdog's time.
  if (g_have_watchdog) {
    if (g_watchdog_armed) return;
    g_watchdog_armed = 1;
    itimerspec once = {};
    once.it_value.tv_sec = WATCHDOG_SECONDS;
    if (timer_settime(g_watchdog, 0, &once, nullptr) == 0) return;
  }
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec - g_first_signal_time.tv_sec < WATCHDOG_SECONDS) return;
  leave_from_handler();
}

void on_fatal_signal(int sig) {
  run_crash_cleanups();
  // Die of the same signal: restore its default action; it is delivered when we return
  // (or the faulting instruction runs again).
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

}  // namespace

void install_exit_signals() {
  if (g_installed) return;
  g_installed = true;

  struct sigaction sa = {};
  sa.sa_handler = on_exit_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : EXIT_SIGNALS) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking wait returns so the flag is seen at once
  for (int sig : EXIT_SIGNALS) sigaction(sig, &sa, nullptr);

  // A real-time signal of its own: the sound library keeps SIGALRM for its timers.
  int watchdog_signal = SIGRTMIN;
  struct sigaction wd = {};
  wd.sa_handler = on_watchdog;
  sigemptyset(&wd.sa_mask);
  for (int sig : EXIT_SIGNALS) sigaddset(&wd.sa_mask, sig);
  sigaction(watchdog_signal, &wd, nullptr);
  sigevent ev = {};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = watchdog_signal;
  if (timer_create(CLOCK_MONOTONIC, &ev, &g_watchdog) == 0) g_have_watchdog = 1;

  stack_t ss = {};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  sigaltstack(&ss, nullptr);

  struct sigaction fatal = {};
  fatal.sa_handler = on_fatal_signal;
  sigemptyset(&fatal.sa_mask);
  for (int sig : EXIT_SIGNALS) sigaddset(&fatal.sa_mask, sig);
  fatal.sa_flags = SA_ONSTACK;
  for (int sig : FATAL_SIGNALS) sigaction(sig, &fatal, nullptr);
}

int pending_exit_signal() { return g_pending_signal; }

void add_crash_cleanup(void (*cleanup)()) {
  if (cleanup == nullptr || g_cleanup_count >= MAX_CLEANUPS) return;
  g_cleanups[g_cleanup_count] = cleanup;
  g_cleanup_count = g_cleanup_count + 1;
}

void set_crash_terminal_reset(void (*reset)()) { g_terminal_reset = reset; }

void set_unfinished_file(const char* path) {
  g_unfinished_file_set = 0;
  if (path == nullptr) return;
  size_t n = std::strlen(path);
  if (n >= sizeof g_unfinished_file) return;  // too long to keep: nothing is removed
  std::memcpy(g_unfinished_file, path, n + 1);
  g_unfinished_file_set = 1;
}
