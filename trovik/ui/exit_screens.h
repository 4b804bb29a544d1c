// The help frame (Alt+H) and the way out: the configuration saved, the about box, the
// screen under the main window and the cursor given back.
#pragma once

#include <string>

#include "trovik/ui/key_loop.h"

constexpr int HELP_LINE_COUNT = 9;
constexpr int HELP_LINE_WIDTH = 76;
extern const std::string HELP_LINES[HELP_LINE_COUNT];
extern const std::string ABOUT_LINES[HELP_LINE_COUNT];

// The help frame over the main window until a key (both bytes of an extended key) is read.
void show_help(KeyerRun& run);
// The about box at (x, y), moved up to fit, for about 2.5 s or until a key; then the cells
// saved under the main window are put back.
void show_exit_screen(KeyerRun& run, int x, int y, int width, int height);
// Esc while idle: save trovik.cfg, about box, screen and cursor back; the run is finished.
void run_exit_sequence(KeyerRun& run);
// A terminating signal: the key line released, the tone off, trovik.cfg saved, the terminal
// given back. The caller then ends the process.
void leave_on_signal(KeyerRun& run);
