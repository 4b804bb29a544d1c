// The console on a real terminal; with terminal_restore.cpp (giving the terminal back) and
// terminal_keys.cpp (curses' keys) the only files that talk to the terminal. The console hands
// it the whole 80x25 cell array; it draws the cells that changed, turns what the terminal
// sends into PC key bytes, and gives the terminal back as it was on every way out (return,
// exit, signal, crash).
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
#include "platform/console/terminal_keys.h"
#include "platform/console/terminal_mappings.h"
#include "platform/console/terminal_state.h"

// In console_setup.h, which cannot be included beside curses.h (its macros).
bool terminal_usable(std::string* why);

using namespace terminal_detail;

namespace {

// ncurses waits this long after Esc for the rest of a sequence (its default is a second).
constexpr int ESCAPE_DELAY_MS = 25;
// Inputs read per look at the keyboard, so a flood of input cannot hold the program.
constexpr int MAX_INPUTS_PER_LOOK = 64;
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
