// SIGINT, SIGTERM, SIGHUP and SIGQUIT only set a flag; the programs act on it where they poll.
#pragma once

void install_exit_signals();
// The signal number that arrived first, or 0.
int pending_exit_signal();
