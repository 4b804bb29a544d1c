// The console shown on a real terminal through ncursesw. The pure mappings it uses are in
// terminal_mappings.h.
#pragma once

#include <memory>
#include <string>

#include "platform/console/console_backend.h"

// Takes over the terminal (alternate screen, raw keys) until restore() or process exit.
// nullptr with `why` filled when standard input or output is not a terminal, TERM is
// unknown, or a terminal backend is already open.
std::unique_ptr<ConsoleBackend> open_curses_terminal(std::string* why);
