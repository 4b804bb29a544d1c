// Giving the terminal back on every way out: restore(), exit() after the backend is gone,
// and a crash (a fatal-signal handler that only writes what was prepared).
#include "platform/console/terminal_state.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace terminal_detail {

TerminalGlobals g_terminal;
volatile sig_atomic_t g_crash_reset_armed = 0;
volatile sig_atomic_t g_size_differs = 0;

namespace {

// Where the user's cursor goes once the alternate screen is left. A terminal at another size
// than at the start has laid its main screen out again (tmux, growing, takes lines back from
// its history, so the command line moves down) and moved the cursor it saved on entering the
// alternate screen along with it; DECRC's position is from the old layout and would put the
// shell's prompt over the command line or above it. So DECRC only at the start's size, where
// the main screen is as it was (DECRC then also keeps the column that endwin's carriage return
// loses); otherwise the cursor stays where the terminal put it, at the start of that row, as
// with any curses program.
bool cursor_back_at_exit() {
  int rows = 0;
  int cols = 0;
  if (!terminal_size(&rows, &cols)) return true;
  return !size_differs_from_start(rows, cols);
}

// A terminfo string with its padding marks ($<5>) left out, which only tputs understands.
std::string without_padding(const char* cap) {
  std::string out;
  if (cap == nullptr || cap == reinterpret_cast<char*>(-1)) return out;
  for (const char* p = cap; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = std::strchr(p, '>');
      if (close != nullptr) {
        p = close;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

std::string cursor_to(int row, int col) {
  char* cup = tigetstr("cup");
  if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) return "";
  return without_padding(tiparm(cup, row, col));
}

// No alternate screen: the cells the program drew become blanks in the terminal's own
// colours, and the cursor goes to a fresh line below them, so the shell goes on under
// what is left of the user's screen.
void clear_drawn_cells() {
  int rows = std::clamp(LINES, 1, SCREEN_ROWS);
  int cols = std::clamp(COLS, 1, SCREEN_COLS);
  std::string normal = without_padding(tigetstr("sgr0")) + without_padding(tigetstr("op"));
  std::string out = normal;
  int last_row = -1;
  // From column 1 of each row drawn in: curses, taking the screen as blank, may move the
  // cursor along a row by writing blanks before the first cell drawn.
  for (int r = 0; r < rows; ++r) {
    int end = 0;
    for (int c = 0; c < cols; ++c)
      if (g_terminal.drawn[r][c]) end = c + 1;
    if (end == 0) continue;
    out += cursor_to(r, 0) + std::string(static_cast<size_t>(end), ' ');
    last_row = r;
  }
  if (last_row >= 0) {
    if (last_row + 1 < rows)
      out += cursor_to(last_row + 1, 0);
    else
      out += cursor_to(rows - 1, 0) + "\r\n";  // the last row: scroll one up
  }
  write_all(out.data(), out.size());
  for (auto& row : g_terminal.drawn)
    for (bool& d : row) d = false;
}

void append_literal(const char* s) {
  for (const char* p = s; *p != '\0'; ++p)
    if (g_terminal.reset_length + 1 < sizeof g_terminal.reset) g_terminal.reset[g_terminal.reset_length++] = *p;
}

// Appends a terminfo string without its padding marks.
void append_capability(const char* name) { append_literal(without_padding(tigetstr(name)).c_str()); }

}  // namespace

void write_all(const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// The terminal's size now, from the terminal itself; false when it cannot say.
bool terminal_size(int* rows, int* cols) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  *rows = ws.ws_row;
  *cols = ws.ws_col;
  return true;
}

bool size_differs_from_start(int rows, int cols) {
  return g_terminal.start_rows > 0 && (rows != g_terminal.start_rows || cols != g_terminal.start_cols);
}

// Runs inside a fatal-signal handler: only write() and tcsetattr().
void crash_reset_terminal() {
  if (!g_crash_reset_armed) return;
  g_crash_reset_armed = 0;
  write_all(g_terminal.reset, g_terminal.reset_length);
  // No carriage return follows the terminal's own restore here, but DECRC is wrong as at a
  // normal exit once the size changed.
  if (!g_size_differs) write_all(DECRC, sizeof DECRC - 1);
  if (g_terminal.meta_sends_escape_set) write_all(META_SENDS_ESCAPE_BACK, sizeof META_SENDS_ESCAPE_BACK - 1);
  if (g_terminal.have_saved_modes) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.saved_modes);
}

void restore_terminal() {
  if (!g_terminal.active) return;
  g_terminal.active = false;
  g_crash_reset_armed = 0;
  endwin();
  fflush(stdout);
  if (!g_terminal.alternate_screen) {
    clear_drawn_cells();
  } else if (cursor_back_at_exit()) {
    write_all(DECRC, sizeof DECRC - 1);
  }
  if (g_terminal.meta_sends_escape_set) write_all(META_SENDS_ESCAPE_BACK, sizeof META_SENDS_ESCAPE_BACK - 1);
  g_terminal.meta_sends_escape_set = false;
  delscreen(g_terminal.screen);
  g_terminal.screen = nullptr;
}

void restore_terminal_at_exit() { restore_terminal(); }

bool has_capability(const char* name) {
  char* cap = tigetstr(name);
  return cap != nullptr && cap != reinterpret_cast<char*>(-1);
}

void prepare_crash_reset() {
  g_terminal.reset_length = 0;
  append_capability("sgr0");
  append_capability("cnorm");
  append_capability("rmkx");
  append_capability("rmcup");
}

}  // namespace terminal_detail
