// The one-line editor for the stored messages and the beacon text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console/console.h"

// Edits `text` in place in a field of `width` cells at window-relative (x, y), black on
// cyan while editing, white on blue after. Overtypes, never inserts; letters become capitals;
// only Enter leaves. Returns the last key read, which is always 13.
uint8_t edit_line(Console& con, std::string& text, int x, int y, int width);
