// The terminal backend's state that outlives the backend object, and the ways the terminal
// is given back (at exit, on a crash, by restore()). Only the terminal backend's own files
// include this, beside curses.h.
#pragma once

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <signal.h>
#include <termios.h>

#include <cstddef>

#include "platform/console/screen.h"

namespace terminal_detail {

inline constexpr char DECSC[] = "\0337";
inline constexpr char DECRC[] = "\0338";
// xterm's metaSendsEscape mode: saved and set (Alt as Esc and the letter), then restored.
inline constexpr char META_SENDS_ESCAPE_ON[] = "\033[?1036s\033[?1036h";
inline constexpr char META_SENDS_ESCAPE_BACK[] = "\033[?1036r";

// What the exit and crash paths need outlives the backend object: a program may call exit()
// after its backend is gone, or crash while it is alive.
struct TerminalGlobals {
  bool active = false;
  SCREEN* screen = nullptr;
  termios saved_modes{};
  bool have_saved_modes = false;
  // Alt was switched to its Esc form (META_SENDS_ESCAPE_ON): put back when leaving.
  bool meta_sends_escape_set = false;
  // Without an alternate screen the program draws over the user's own screen: only the cells
  // it writes, which it clears again when it leaves.
  bool alternate_screen = true;
  bool drawn[SCREEN_ROWS][SCREEN_COLS] = {};
  // The terminal's size when the cursor was saved (0 when unknown).
  int start_rows = 0;
  int start_cols = 0;

  // Written by the crash handler with write(): prepared while it is safe to allocate.
  char reset[256] = {};
  size_t reset_length = 0;
};
extern TerminalGlobals g_terminal;
extern volatile sig_atomic_t g_crash_reset_armed;
// Set on a resize that leaves the terminal at another size than at the start (see
// cursor_back_at_exit); read by the crash handler.
extern volatile sig_atomic_t g_size_differs;

// All of `s` to standard output, through interrupted writes; gives up on an error.
void write_all(const char* s, size_t n);
// The terminal's size now, from the terminal itself; false when it cannot say.
bool terminal_size(int* rows, int* cols);
bool size_differs_from_start(int rows, int cols);
bool has_capability(const char* name);
// Gives the terminal back: curses ended, the cursor back, the user's screen or its cells.
void restore_terminal();
void restore_terminal_at_exit();
// The reset the crash handler writes, prepared while it is safe to allocate.
void prepare_crash_reset();
// Runs inside a fatal-signal handler: only write() and tcsetattr().
void crash_reset_terminal();

}  // namespace terminal_detail
