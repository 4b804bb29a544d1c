/*
 * Tries the terminal first and falls back to the headless backend, keeping the reason in the note.
 */
#include "platform/console/console_setup.h"

#include "platform/base/exit_signals.h"
#include "platform/console/headless_backend.h"
#include "platform/console/terminal_backend.h"

BackendChoice open_console_backend() {
  BackendChoice choice;
  // Before the terminal opens: ncurses leaves alone the signals that already have handlers.
  install_exit_signals();
  std::string why;
  choice.backend = open_terminal_backend(&why);
  if (choice.backend != nullptr) {
    choice.kind = BackendKind::terminal;
    return choice;
  }
  choice.backend = std::make_unique<HeadlessBackend>();
  choice.kind = BackendKind::headless;
  choice.note = why;
  return choice;
}

std::unique_ptr<ConsoleBackend> open_terminal_backend(std::string* why) {
  // Repeated here for callers that come directly, because the handlers must be in place before
  // curses opens the terminal.
  install_exit_signals();
  return open_curses_terminal(why);
}
