/*
 * Raises real signals in forked children and judges each child by how it ended and by what it
 * wrote to standard error. The registered cleanups only print a marker each, so the matched text
 * shows which of them ran and in what order.
 */
#include "platform/exit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

void say(const char* s) {
  // Plain write is async-signal-safe and unbuffered, so a marker printed inside a handler is out
  // before _exit or the signal ends the child.
  ssize_t n = write(STDERR_FILENO, s, strlen(s));
  (void)n;
}
void key_released() { say("key released;"); }
void tone_stopped() { say("tone stopped;"); }
void terminal_reset() { say("terminal reset;"); }

// Each case runs in a child process: the handlers and the flag are process-wide.
TEST(ExitSignalsDeathTest, ExitSignalOnlySetsTheFlag) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    // Exit code 1 means the flag was set before any signal, 2 that it held the wrong number after
    // raise returned.
    EXPECT_EXIT(
        {
          install_exit_signals();
          install_exit_signals();  // twice is harmless
          if (pending_exit_signal() != 0) _exit(1);
          raise(sig);
          _exit(pending_exit_signal() == sig ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(ExitSignalsDeathTest, SecondExitSignalCleansUpAndLeavesAtOnce) {
  // SIGHUP is only recorded; SIGTERM finds the flag taken, so the status carries the second
  // signal's number and _exit(0) is not reached.
  EXPECT_EXIT(
      {
        install_exit_signals();
        add_crash_cleanup(key_released);
        set_crash_terminal_reset(terminal_reset);
        raise(SIGHUP);
        raise(SIGTERM);
        _exit(0);
      },
      testing::ExitedWithCode(128 + SIGTERM), "key released;terminal reset;");
}

TEST(ExitSignalsDeathTest, CrashRunsCleanupsInOrderThenTheTerminalResetThenDies) {
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          install_exit_signals();
          // The terminal registered first must still be reset after the key line is released.
          set_crash_terminal_reset(terminal_reset);
          add_crash_cleanup(key_released);
          add_crash_cleanup(tone_stopped);
          raise(sig);
          _exit(0);
        },
        testing::KilledBySignal(sig), "key released;tone stopped;terminal reset;");
  }
}

}  // namespace
