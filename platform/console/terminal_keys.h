// Keys as curses reports them, for the terminal backend: the sequences some terminfo entries
// lack, and curses' key codes as the key decoder's keys. Include beside curses.h only.
#pragma once

#include "platform/console/key_decoder.h"

namespace terminal_detail {

// Sequences some terminfo entries lack, so that they arrive as keys rather than as Esc plus
// garbage: Shift+F1..F10 as xterm sends them, and the many spellings of Home and End.
void define_missing_keys();
// The decoder's key for a curses key code; TermKey::unknown for one it does not know.
TermKey curses_key(int k);

}  // namespace terminal_detail
