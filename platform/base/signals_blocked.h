// Every signal blocked in this thread while it lives. A thread started meanwhile inherits the
// mask and so never takes a signal meant for the process: the exit signals' handlers then run
// on the thread that waits out the keying units, whose wait they must cut short.
#pragma once

#include <pthread.h>
#include <signal.h>

class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};
