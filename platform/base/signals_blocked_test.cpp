/*
 * Records the signal mask seen by a thread started while a SignalsBlocked lives, then checks it
 * and the restored mask of the starting thread.
 */
#include "platform/base/signals_blocked.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

bool blocked_here(int signal_number) {
  sigset_t now;
  // With no new set given, this only reads the mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, signal_number) == 1;
}

TEST(SignalsBlocked, AThreadStartedMeanwhileTakesNoExitSignalAndTheMaskComesBack) {
  const int exit_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
  ASSERT_FALSE(blocked_here(SIGHUP));
  bool in_thread[6] = {};
  {
    SignalsBlocked blocked;
    std::thread started([&] {
      for (int i = 0; i < 6; ++i) in_thread[i] = blocked_here(exit_signals[i]);
    });
    // Joined before in_thread is read below.
    started.join();
  }
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(exit_signals[i]);
    EXPECT_TRUE(in_thread[i]);
    EXPECT_FALSE(blocked_here(exit_signals[i]));
  }
}

}  // namespace
