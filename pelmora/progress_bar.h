// The 44-cell progress bar on row 5 of pelmora's window, shared by the split and the sort.
#pragma once

#include <cstdint>

struct Console;

constexpr int PROGRESS_CELLS = 44;

struct ProgressBar {
  // Work units of a whole phase: twice the export's line count, set by the split. 64 bits
  // wide, like count, so an export of 2^31 - 1 lines cannot overflow the arithmetic.
  int64_t total = 0;
  int64_t count = 0;  // work units done in the current phase
  int16_t drawn = 0;  // filled cells as last drawn
};

// count and drawn to 0; draws nothing, so the last phase's bar stays until the next step.
void progress_reset(ProgressBar& bar);
// Counts one unit; draws the bar at window position (3, 5) while it is empty and whenever its
// filled length has grown, leaving the background at 1 (blue).
void progress_step(ProgressBar& bar, Console& con);
// Counts up to `count` units at once (nothing when already there), drawn as progress_step
// draws.
void progress_advance_to(ProgressBar& bar, Console& con, int64_t count);
