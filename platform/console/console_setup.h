// Picks the console backend for this run: the real terminal when standard input and output
// are both terminals, else headless (nothing drawn, keys never wait).
#pragma once

#include <memory>
#include <string>

#include "platform/console/console_backend.h"

enum class BackendKind { terminal, headless };

struct BackendChoice {
  std::unique_ptr<ConsoleBackend> backend;
  BackendKind kind = BackendKind::headless;
  std::string note;  // why the terminal could not be used, when it could not
};

// Opens the terminal backend if possible (installs the exit-signal handlers and restores the
// terminal at process exit), else the headless one.
BackendChoice open_console_backend();
// Terminal only; nullptr with `why` filled when standard input or output is not a terminal
// or TERM is unknown.
std::unique_ptr<ConsoleBackend> open_terminal_backend(std::string* why);
// Whether open_terminal_backend would find a terminal it can use (both standard input and
// output terminals, a known TERM), without taking it over; `why` says why not.
bool terminal_usable(std::string* why);
