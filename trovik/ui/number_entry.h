// A number typed on the main window (Ctrl+N, Alt+B).
#pragma once

#include <cstdint>

#include "trovik/ui/keyer_run.h"

// A number typed at absolute (x, y) over `blanks` cleared cells, in light red on black. An
// empty or unreadable line keeps `value`.
void read_number_at(KeyerRun& run, int x, int y, int blanks, int16_t* value);
