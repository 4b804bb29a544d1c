#include "platform/base/exit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void say(const char* s) {
  ssize_t n = write(STDERR_FILENO, s, strlen(s));
  (void)n;
}
void key_released() { say("key released;"); }
void tone_stopped() { say("tone stopped;"); }
void terminal_reset() { say("terminal reset;"); }

// Work that takes a while, as a save on a slow disk would; the signals interrupt its sleep.
void slow_save() {
  timespec left = {0, 300 * 1000 * 1000};
  while (nanosleep(&left, &left) != 0) {
  }
  say("saved;");
}

// Whole seconds since watchdog_start_ns: a timer never fires early, so this is exact.
long long watchdog_start_ns = 0;
void say_elapsed() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long s = (now.tv_sec * 1000000000LL + now.tv_nsec - watchdog_start_ns) / 1000000000LL;
  say(s == 2 ? "waited 2 s;" : s < 2 ? "waited less than 2 s;" : "waited more than 2 s;");
}

// Each case runs in a child process: the handlers and the flag are process-wide.
TEST(ExitSignalsDeathTest, ExitSignalOnlySetsTheFlag) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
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

// Closing a terminal sends several hangups at once: the save the first one started must
// run to its end, and the program then leaves with the first signal's status.
TEST(ExitSignalsDeathTest, FurtherSignalsDoNotCutWhatTheFirstStarted) {
  EXPECT_EXIT(
      {
        install_exit_signals();
        add_crash_cleanup(key_released);
        raise(SIGHUP);
        raise(SIGHUP);
        raise(SIGTERM);
        slow_save();
        _exit(128 + pending_exit_signal());
      },
      testing::ExitedWithCode(128 + SIGHUP), "^saved;$");
}

// A process stuck after the first signal is still ended by a second, but only once the
// watchdog's time has passed; the key line is released first, the unfinished file removed.
TEST(ExitSignalsDeathTest, SecondSignalEndsAStuckProcessAfterTheWatchdog) {
  char dir[] = "/tmp/exit-signals-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string unfinished = std::string(dir) + "/trovik.cfg.tmp";
  EXPECT_EXIT(
      {
        install_exit_signals();
        add_crash_cleanup(key_released);
        set_crash_terminal_reset(terminal_reset);
        FILE* f = fopen(unfinished.c_str(), "w");
        if (f == nullptr) _exit(3);
        fclose(f);
        set_unfinished_file(unfinished.c_str());
        timespec start = {};
        clock_gettime(CLOCK_MONOTONIC, &start);
        watchdog_start_ns = start.tv_sec * 1000000000LL + start.tv_nsec;
        add_crash_cleanup(say_elapsed);
        raise(SIGHUP);
        raise(SIGTERM);
        for (;;) pause();  // stuck
      },
      testing::ExitedWithCode(128 + SIGHUP), "^key released;waited (2 s|more than 2 s);terminal reset;$");
  EXPECT_NE(access(unfinished.c_str(), F_OK), 0) << "the unfinished file was left behind";
  rmdir(dir);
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
