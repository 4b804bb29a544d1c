// The way out: the configuration saved, the about box, the screen under the main window and
// the cursor given back; and the same, without the box, on a terminating signal.
#pragma once

#include <string>

#include "trovik/ui/help_screen.h"
#include "trovik/ui/keyer_run.h"

extern const std::string ABOUT_LINES[HELP_LINE_COUNT];

// The about box at (x, y), moved up to fit, for about 2.5 s or until a key; then the cells
// saved under the main window are put back.
void show_exit_screen(KeyerRun& run, int x, int y, int width, int height);
// Esc while idle: save trovik.cfg, about box, screen and cursor back; the run is finished.
void run_exit_sequence(KeyerRun& run);
// A terminating signal: the key line released, the tone off, trovik.cfg saved, the terminal
// given back. The caller then ends the process.
void leave_on_signal(KeyerRun& run);
