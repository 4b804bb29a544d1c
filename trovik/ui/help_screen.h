// The help frame (Alt+H) over the main window.
#pragma once

#include <string>

#include "trovik/ui/keyer_run.h"

constexpr int HELP_LINE_COUNT = 9;
constexpr int HELP_LINE_WIDTH = 76;
extern const std::string HELP_LINES[HELP_LINE_COUNT];

// `text` filled with blanks to the help frame's inner width.
std::string help_line(const std::string& text);
// `text` centred in the help frame's inner width.
std::string centred_help_line(const std::string& text);

// The help frame over the main window until a key (both bytes of an extended key) is read.
void show_help(KeyerRun& run);
