// Exit signals become a flag the programs act on where they poll; fatal signals release the
// devices and the terminal from inside the handler, then die as they would have.
#include "platform/exit_signals.h"

#include <signal.h>
#include <unistd.h>

namespace {

constexpr int EXIT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
constexpr int MAX_CLEANUPS = 8;

volatile sig_atomic_t g_pending_signal = 0;
volatile sig_atomic_t g_cleaning_up = 0;
// Written before the handlers can see them: a count that only grows over filled slots.
void (*volatile g_cleanups[MAX_CLEANUPS])() = {};
volatile sig_atomic_t g_cleanup_count = 0;
void (*volatile g_terminal_reset)() = nullptr;
bool g_installed = false;

// A stack of its own, so a stack overflow can still release the key line.
alignas(16) char g_alt_stack[64 * 1024];

void run_crash_cleanups() {
  if (g_cleaning_up) return;  // a cleanup that crashed must not run everything again
  g_cleaning_up = 1;
  for (int i = 0; i < g_cleanup_count; ++i) {
    if (g_cleanups[i] != nullptr) g_cleanups[i]();
  }
  if (g_terminal_reset != nullptr) g_terminal_reset();
}

void on_exit_signal(int sig) {
  if (g_pending_signal == 0) {
    g_pending_signal = sig;
    return;
  }
  // A second one: the program is not reaching its polling points, so leave from here.
  run_crash_cleanups();
  _exit(128 + sig);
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
