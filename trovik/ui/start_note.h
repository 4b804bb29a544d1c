// A note about start-up that the user must see while the keyer runs (the network keyer's port
// was in use): one line just under the main window, so that it hides nothing of the window.
#pragma once

#include <string>

struct Console;

// Row origin_y + 11, from column origin_x, light red on black, cut to the window's 78
// columns; the console's colours and cursor are left as they were.
void show_start_note(Console& con, int origin_x, int origin_y, const std::string& note);
