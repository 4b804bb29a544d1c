// SIGINT, SIGTERM, SIGHUP and SIGQUIT only set a flag; the programs act on it where they poll.
// A further one never cuts what the first started: it only arms a 2 s watchdog that, if the
// process is still there when it fires, runs the crash cleanups and ends it with 128 + the
// first signal's number.
// Fatal signals (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL) run the registered crash cleanups,
// then take their default action.
#pragma once

void install_exit_signals();
// The signal number that arrived first, or 0.
int pending_exit_signal();

// Registers a cleanup for a crash. It runs inside a signal handler, so it may only use
// async-signal-safe calls (write, ioctl, tcsetattr). At most 8 are kept.
void add_crash_cleanup(void (*cleanup)());

// The terminal's own reset for a crash (same rules), run after every crash cleanup so the key
// line is released first whichever was set up first; nullptr removes it. One is kept.
void set_crash_terminal_reset(void (*reset)());

// Names the file a save is writing until it is renamed into place (nullptr: none), so a
// forced exit or a crash removes it. The path is copied.
void set_unfinished_file(const char* path);
