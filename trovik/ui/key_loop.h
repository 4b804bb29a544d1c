// The key loop: one pass shows the keyboard line, takes one key (or network request) and
// acts on it.
#pragma once

#include <cstdint>

#include "trovik/ui/keyer_run.h"

// One pass of the key loop: show the keyboard line, take one key and act on it.
void key_loop_pass(KeyerRun& run);
// The network request due next, taken from the queue, shown in the keyboard field and
// carried out.
void run_next_network_item(KeyerRun& run);
// The next key byte: from type_ahead first, then the keyboard; IDLE_KEY when none is
// waiting, after a beacon check and a short rest. `from_keyboard` tells where it came from.
uint8_t next_key(KeyerRun& run, bool* from_keyboard = nullptr);
