// Stopping a run on request: an exit signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) or Ctrl+C typed
// in the window, which a terminal in raw mode delivers as the key byte 3 instead of a signal.
// Every long loop calls check_interrupt(), so a stop is acted on within a few milliseconds
// wherever the run is; it removes the run files temp1.txt-temp3.txt (and calls.tmp1,
// calls.tmp2 and calls.idx.tmp of the search page's index), gives the terminal back
// and exits with 128 + the signal number (130 for Ctrl+C). The export is never written, and
// each lookup file is left as far as it was written.
#pragma once

#include <cstdint>

struct Console;
struct Directory;

// True once a stop was asked for. A read of two flags; safe from any thread.
bool interrupt_requested();

// What the stop needs: the console whose backend is given back and whose keyboard is looked
// at for Ctrl+C, and the output directory holding the run files. nullptr for none. Set by the
// run driver for the length of the run, from the thread that runs it (the only thread that
// looks at the keyboard).
void set_interrupt_target(Console* con, Directory* output);

// The stop itself: never returns.
[[noreturn]] void stop_for_interrupt();  // from the run's own thread only

// Looks at the keyboard for Ctrl+C (at most every 50 ms, and only from the run's own thread),
// then stops if a stop was asked for: on the run's own thread at once; on any other thread it
// waits for the run's thread, which must keep calling this, to end the process. Any other key typed meanwhile is kept as the answer to
// the closing "Press any key".
void look_for_interrupt();

// For every long loop: the flags on each call, the clock and keyboard on every 4096th.
inline void check_interrupt() {
  thread_local uint32_t countdown = 4096;
  if (interrupt_requested() || --countdown == 0) {
    countdown = 4096;
    look_for_interrupt();
  }
}

// True when a key other than Ctrl+C was taken from the keyboard during the run.
bool key_typed_during_run();
