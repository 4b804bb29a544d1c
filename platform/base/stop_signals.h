// Job control: SIGTSTP (Ctrl+Z), SIGTTIN and SIGTTOU stop the process as before, with the
// terminal library's own handling where it has one, but the key line is released first,
// and each stop is counted so a send it interrupted is abandoned instead of taken up again.
#pragma once

// Installs the handlers. `before_stop` runs inside the handler (async-signal-safe calls
// only). Install after the terminal is set up: its library's SIGTSTP handler, found then,
// is run after `before_stop` to put the screen away and back.
void install_stop_signals(void (*before_stop)());

// How many stops the process has come back from (or is in); a send compares it.
unsigned stop_count();
