// The only file that talks to the terminal. The console hands it the whole 80x25 cell array;
// it draws the cells that changed, turns what the terminal sends into PC key bytes, and
// gives the terminal back as it was on every way out (return, exit, signal, crash).
#include "platform/console/terminal_backend.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/exit_signals.h"
#include "platform/base/monotonic.h"
#include "platform/console/cp437.h"
#include "platform/console/key_decoder.h"
#include "platform/console/terminal_mappings.h"

// In console_setup.h, which cannot be included beside curses.h (its macros).
bool terminal_usable(std::string* why);

namespace {

// ncurses waits this long after Esc for the rest of a sequence (its default is a second).
constexpr int ESCAPE_DELAY_MS = 25;
// Inputs read per look at the keyboard, so a flood of input cannot hold the program.
constexpr int MAX_INPUTS_PER_LOOK = 64;
constexpr char DECSC[] = "\0337";
constexpr char DECRC[] = "\0338";
// xterm's metaSendsEscape mode: saved and set (Alt as Esc and the letter), then restored.
constexpr char META_SENDS_ESCAPE_ON[] = "\033[?1036s\033[?1036h";
constexpr char META_SENDS_ESCAPE_BACK[] = "\033[?1036r";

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
TerminalGlobals g_terminal;
volatile sig_atomic_t g_crash_reset_armed = 0;
// Set on a resize that leaves the terminal at another size than at the start (see
// cursor_back_at_exit); read by the crash handler.
volatile sig_atomic_t g_size_differs = 0;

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

void append_literal(const char* s) {
  for (const char* p = s; *p != '\0'; ++p)
    if (g_terminal.reset_length + 1 < sizeof g_terminal.reset) g_terminal.reset[g_terminal.reset_length++] = *p;
}

// Appends a terminfo string without its padding marks.
void append_capability(const char* name) { append_literal(without_padding(tigetstr(name)).c_str()); }

void prepare_crash_reset() {
  g_terminal.reset_length = 0;
  append_capability("sgr0");
  append_capability("cnorm");
  append_capability("rmkx");
  append_capability("rmcup");
}

// Sequences some terminfo entries lack, so that they arrive as keys rather than as Esc plus
// garbage: Shift+F1..F10 as xterm sends them, and the many spellings of Home and End.
void define_missing_keys() {
  struct Fallback {
    const char* seq;
    int code;
  };
  const Fallback fallbacks[] = {
      {"\033[1;2P", KEY_F(13)},  {"\033[1;2Q", KEY_F(14)},  {"\033[1;2R", KEY_F(15)},
      {"\033[1;2S", KEY_F(16)},  {"\033[15;2~", KEY_F(17)}, {"\033[17;2~", KEY_F(18)},
      {"\033[18;2~", KEY_F(19)}, {"\033[19;2~", KEY_F(20)}, {"\033[20;2~", KEY_F(21)},
      {"\033[21;2~", KEY_F(22)}, {"\033[1~", KEY_HOME},     {"\033[H", KEY_HOME},
      {"\033OH", KEY_HOME},      {"\033[7~", KEY_HOME},     {"\033[4~", KEY_END},
      {"\033[F", KEY_END},       {"\033OF", KEY_END},       {"\033[8~", KEY_END},
  };
  for (const Fallback& f : fallbacks)
    if (key_defined(f.seq) == 0) define_key(f.seq, f.code);
}

TermKey curses_key(int k) {
  switch (k) {
    case KEY_UP:
    case KEY_SR:
      return TermKey::up;
    case KEY_DOWN:
    case KEY_SF:
      return TermKey::down;
    case KEY_LEFT:
    case KEY_SLEFT:
      return TermKey::left;
    case KEY_RIGHT:
    case KEY_SRIGHT:
      return TermKey::right;
    case KEY_HOME:
    case KEY_SHOME:
    case KEY_A1:
      return TermKey::home;
    case KEY_END:
    case KEY_SEND:
    case KEY_C1:
      return TermKey::end;
    case KEY_PPAGE:
    case KEY_SPREVIOUS:
    case KEY_A3:
      return TermKey::page_up;
    case KEY_NPAGE:
    case KEY_SNEXT:
    case KEY_C3:
      return TermKey::page_down;
    case KEY_IC:
    case KEY_SIC:
      return TermKey::insert;
    case KEY_DC:
    case KEY_SDC:
      return TermKey::del;
    case KEY_BACKSPACE:
      return TermKey::backspace;
    case KEY_ENTER:
      return TermKey::enter;
    case KEY_BTAB:
      return TermKey::back_tab;
    case KEY_B2:
      return TermKey::keypad_center;
    default:
      break;
  }
  if (k >= KEY_F(1) && k <= KEY_F(63)) return function_key(k - KEY_F0);
  return TermKey::unknown;
}

bool locale_is_utf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

class TerminalBackend : public ConsoleBackend {
 public:
  TerminalBackend(ColorScheme scheme, bool utf8, int shift_f_first) : scheme_(scheme), utf8_(utf8) {
    decoder_.shift_f_first = shift_f_first;
    decoder_.eighth_bit_meta = !utf8;
    // Without an alternate screen the user's screen stays where the program draws nothing:
    // the cells it has not written count as already shown.
    if (!g_terminal.alternate_screen) shown_valid_ = true;
  }
  ~TerminalBackend() override { restore_terminal(); }

  void present(const Screen& screen, int cursor_row, int cursor_col) override {
    if (!g_terminal.active) return;
    last_ = screen;
    have_last_ = true;
    cursor_row_ = cursor_row;
    cursor_col_ = cursor_col;
    draw();
  }

  bool key_waiting(int wait_ms) override {
    if (!g_terminal.active) return false;
    if (keys_.empty()) read_input(0);
    if (keys_.empty() && wait_ms > 0) read_input(wait_ms);
    return !keys_.empty();
  }

  uint8_t take_key_byte() override {
    while (keys_.empty()) {
      // The console reads a key only after one is waiting; should anyone wait here, an exit
      // signal or a lost terminal must end the wait, and Esc is what asks to leave.
      if (!g_terminal.active || pending_exit_signal() != 0) return 27;
      read_input(50);
    }
    uint8_t b = keys_.front();
    keys_.pop_front();
    return b;
  }

  void beep() override {
    if (g_terminal.active) ::beep();
  }

  void set_cursor_visible(bool visible) override { want_cursor_visible_ = visible; }

  void restore() override { restore_terminal(); }

 private:
  // Draws the cells that differ from what the terminal already shows, then the cursor.
  void draw() {
    int rows = std::clamp(LINES, 1, SCREEN_ROWS);
    int cols = std::clamp(COLS, 1, SCREEN_COLS);
    int cursor_row = std::clamp(cursor_row_, 0, rows - 1);
    int cursor_col = std::clamp(cursor_col_, 0, cols - 1);
    bool changed = !shown_valid_ || cursor_row != shown_cursor_row_ || cursor_col != shown_cursor_col_;
    if (want_cursor_visible_ != cursor_visible_) {
      curs_set(want_cursor_visible_ ? 1 : 0);  // endwin shows it again when the program ends
      cursor_visible_ = want_cursor_visible_;
      changed = true;
    }
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const ScreenCell& cell = last_.cells[r][c];
        if (shown_valid_ && cell == shown_.cells[r][c]) continue;
        draw_cell(r, c, cell);
        changed = true;
      }
    }
    if (!changed) return;  // not even curses' own comparison is needed
    shown_ = last_;
    shown_valid_ = true;
    shown_cursor_row_ = cursor_row;
    shown_cursor_col_ = cursor_col;
    // Over the bottom rows of whatever cells were just drawn; curses sends nothing for the
    // part already there. When the terminal grows, the resize redraws every cell.
    std::vector<std::string> note = small_terminal_note(LINES, COLS);
    int first_row = rows - static_cast<int>(note.size());
    for (int i = 0; i < static_cast<int>(note.size()); ++i) {
      int r = first_row + i;
      if (r < 0) continue;
      wattrset(stdscr, A_REVERSE);
      mvwaddnstr(stdscr, r, 0, note[static_cast<size_t>(i)].c_str(), cols);
      wattrset(stdscr, A_NORMAL);
      for (int c = 0; c < std::min(cols, static_cast<int>(note[static_cast<size_t>(i)].size())); ++c)
        g_terminal.drawn[r][c] = true;
    }
    wmove(stdscr, cursor_row, cursor_col);
    wrefresh(stdscr);
  }

  void draw_cell(int r, int c, ScreenCell cell) {
    CellColor color = cell_color(cell.attr, scheme_);
    attr_t attrs = A_NORMAL;
    if (color.bold) attrs |= A_BOLD;
    if (color.reverse) attrs |= A_REVERSE;
    g_terminal.drawn[r][c] = true;
    // The bottom-right cell reports ERR (the cursor cannot move past it) but is drawn.
    if (utf8_) {
      wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(cell.ch)), L'\0'};
      cchar_t cc;
      setcchar(&cc, text, attrs, static_cast<short>(color.pair), nullptr);
      mvwadd_wch(stdscr, r, c, &cc);
    } else {
      FallbackGlyph glyph = fallback_glyph(cell.ch);
      chtype ch = glyph.acs ? NCURSES_ACS(glyph.ch) : static_cast<chtype>(static_cast<unsigned char>(glyph.ch));
      mvwaddch(stdscr, r, c, ch | attrs | COLOR_PAIR(color.pair));
    }
  }

  // LINES and COLS are already the new size: clear, and draw everything again.
  void redraw_after_resize() {
    int rows = 0;
    int cols = 0;
    if (terminal_size(&rows, &cols)) g_size_differs = size_differs_from_start(rows, cols) ? 1 : 0;
    werase(stdscr);
    clearok(curscr, TRUE);
    shown_valid_ = false;
    if (!g_terminal.alternate_screen) {
      // The whole terminal is cleared: only the cells written are drawn again.
      shown_ = Screen{};
      shown_valid_ = true;
      for (auto& row : g_terminal.drawn)
        for (bool& d : row) d = false;
    }
    if (have_last_)
      draw();
    else
      wrefresh(stdscr);
  }

  // Feeds the decoder what has arrived, waiting up to wait_ms for the first input. Stops
  // once a key is complete, so a long paste is read over several looks.
  void read_input(int wait_ms) {
    int wait = wait_ms;
    for (int n = 0; n < MAX_INPUTS_PER_LOOK; ++n) {
      wtimeout(stdscr, wait);
      wint_t ch = 0;
      int got = next_input(&ch);
      if (got == ERR) {
        // A terminal that went away without a hangup signal (the signal ignored, say) would
        // otherwise read as "no key" for ever: treat it as the hangup it is. Looked at only on
        // a look that was allowed to wait (the idle rest), never on the polls between units.
        if (wait > 0 && terminal_gone()) {
          if (!hangup_raised_) raise(SIGHUP);
          hangup_raised_ = true;
          return;
        }
        if (!decoder_pending(decoder_)) return;
        // After a lone Esc ncurses has already waited; the rest of a sequence may still be on
        // its way. A look that must not wait leaves it pending for the next look.
        int64_t left_ns = last_input_ns_ + ESCAPE_DELAY_MS * 1000000LL - monotonic_ns();
        if (decoder_in_sequence(decoder_) && left_ns > 0) {
          if (wait_ms <= 0) return;
          wait = static_cast<int>(left_ns / 1000000) + 1;
          continue;
        }
        decode_pause(decoder_, keys_);
        return;
      }
      wait = 0;
      last_input_ns_ = monotonic_ns();
      if (got == KEY_CODE_YES) {
        if (ch == KEY_RESIZE) {
          redraw_after_resize();
          continue;
        }
        decode_key(decoder_, curses_key(static_cast<int>(ch)), keys_);
      } else {
        decode_char(decoder_, static_cast<char32_t>(ch), keys_);
      }
      if (!keys_.empty() && !decoder_pending(decoder_)) return;
    }
  }

  // One input: KEY_CODE_YES with a key code, OK with a character, or ERR. In UTF-8 a
  // character is a whole code point; elsewhere a byte, since the wide-character reader of the C
  // locale drops bytes with bit 7 set, and there such a byte may be Alt (8-bit meta).
  int next_input(wint_t* ch) {
    if (utf8_) return wget_wch(stdscr, ch);
    int b = wgetch(stdscr);
    if (b == ERR) return ERR;
    *ch = static_cast<wint_t>(b);
    return b >= KEY_MIN ? KEY_CODE_YES : OK;
  }

  static bool terminal_gone() {
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  bool hangup_raised_ = false;
  bool want_cursor_visible_ = true;
  bool cursor_visible_ = true;
  ColorScheme scheme_;
  bool utf8_;
  KeyDecoder decoder_;
  KeyBytes keys_;
  Screen last_;  // what the console last presented
  bool have_last_ = false;
  Screen shown_;  // what the terminal shows now
  bool shown_valid_ = false;
  int shown_cursor_row_ = -1;
  int shown_cursor_col_ = -1;
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  int64_t last_input_ns_ = 0;
};

void init_color_pairs(ColorScheme scheme) {
  if (scheme == ColorScheme::none) return;
  for (int attr = 0; attr < 128; ++attr) {
    CellColor c = cell_color(static_cast<uint8_t>(attr), scheme);
    if (c.pair != 0) init_pair(static_cast<short>(c.pair), static_cast<short>(c.fg), static_cast<short>(c.bg));
  }
}

}  // namespace

std::unique_ptr<ConsoleBackend> open_curses_terminal(std::string* why) {
  auto fail = [why](const char* reason) -> std::unique_ptr<ConsoleBackend> {
    if (why != nullptr) *why = reason;
    return nullptr;
  };
  if (g_terminal.active) return fail("a terminal backend is already open");
  setlocale(LC_ALL, "");
  // Only the character set is the user's: numbers in files must not turn into "1,5".
  setlocale(LC_NUMERIC, "C");
  // ncurses would happily "open" a file or a pipe and fill it with escape sequences, and
  // draw one garbled line on a terminal that cannot position the cursor.
  std::string unusable;
  if (!terminal_usable(&unusable)) {
    if (why != nullptr) *why = unusable;
    return nullptr;
  }
  const char* term = std::getenv("TERM");

  g_terminal.have_saved_modes = tcgetattr(STDIN_FILENO, &g_terminal.saved_modes) == 0;
  fflush(stdout);
  write_all(DECSC, sizeof DECSC - 1);
  if (!terminal_size(&g_terminal.start_rows, &g_terminal.start_cols)) g_terminal.start_rows = g_terminal.start_cols = 0;
  g_size_differs = 0;
  // Not initscr(): it ends the process when the terminal type is unknown.
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return fail("the terminal type in TERM is unknown");
  g_terminal.screen = screen;
  g_terminal.active = true;
  g_terminal.alternate_screen = has_capability("smcup");
  // Without one, the first refresh must not clear the user's screen: curses then takes it as
  // blank and sends only the cells the program writes.
  if (!g_terminal.alternate_screen) {
    clearok(curscr, FALSE);
    clearok(newscr, FALSE);
    clearok(stdscr, FALSE);
  }

  // raw, not cbreak: Ctrl+S and Ctrl+Q are keys here, and Ctrl+C must not raise a signal.
  raw();
  noecho();
  nonl();  // Enter arrives as 13
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  // In a UTF-8 locale a character with bit 7 set is a letter (î, è ...), so Alt must come as
  // Esc and the letter. A terminal with an 8-bit meta mode (xterm) sends Alt+T as "ô" there
  // unless asked for the Esc form: ask, after saving its own setting to put back at the end.
  bool utf8 = locale_is_utf8();
  if (utf8 && has_capability("smm")) {
    write_all(META_SENDS_ESCAPE_ON, sizeof META_SENDS_ESCAPE_ON - 1);
    g_terminal.meta_sends_escape_set = true;
  }
  set_escdelay(ESCAPE_DELAY_MS);
  define_missing_keys();

  ColorScheme scheme = ColorScheme::none;
  if (has_colors()) {
    // No use_default_colors(): a light terminal theme must not show through the PC's black.
    start_color();
    scheme = choose_color_scheme(true, COLORS, COLOR_PAIRS);
    init_color_pairs(scheme);
  }

  prepare_crash_reset();
  g_crash_reset_armed = 1;
  set_crash_terminal_reset(crash_reset_terminal);
  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    at_exit_registered = true;
    std::atexit(restore_terminal_at_exit);
  }

  int shift_f_first = std::strncmp(term, "linux", 5) == 0 ? 11 : 13;
  return std::make_unique<TerminalBackend>(scheme, utf8, shift_f_first);
}
