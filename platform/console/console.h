// The PC's 80x25 colour text screen and its keyboard, implemented once over an in-memory
// cell array. A ConsoleBackend only shows the cells and supplies PC key bytes, so the same
// console runs on a real terminal, headless, or under a test script.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/console/screen.h"

class ConsoleBackend;

struct Console {
  Screen screen;
  uint8_t attr = 0x07;  // current attribute
  // Active window, 1-based absolute corners.
  int win_x1 = 1, win_y1 = 1, win_x2 = SCREEN_COLS, win_y2 = SCREEN_ROWS;
  // Cursor, 1-based absolute column and row; always inside the window.
  int cur_x = 1, cur_y = 1;
  ConsoleBackend* backend = nullptr;  // not owned; nullptr behaves as a silent screen with no keys
  bool dirty = true;                  // cells or cursor changed since the last present
  bool cursor_visible = true;         // false while the program works with nothing to type into
  int64_t last_present_ns = 0;
  // Run when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrived and the console next looks at the
  // keyboard or the screen. It must end the process; when unset the console restores the
  // backend and exits with 128 + the signal number.
  std::function<void(int signal_number)> on_exit_signal;
};

// The colours of the 16-colour text palette that the programs use, by their palette number.
constexpr int BLACK = 0;
constexpr int BLUE = 1;
constexpr int CYAN = 3;
constexpr int RED = 4;
constexpr int LIGHT_GREY = 7;
constexpr int LIGHT_RED = 12;
constexpr int YELLOW = 14;
constexpr int WHITE = 15;

void set_foreground(Console& con, int color);  // 0-15, keeps the background
void set_background(Console& con, int color);  // 0-7, keeps the foreground

// Ignored unless 1 <= x1 <= x2 <= 80 and 1 <= y1 <= y2 <= 25; else sets it, cursor to (1, 1).
void set_window(Console& con, int x1, int y1, int x2, int y2);
void clear_window(Console& con);
void goto_xy(Console& con, int x, int y);  // window-relative, 1-based; ignored outside
int where_x(const Console& con);           // window-relative cursor column
int where_y(const Console& con);           // window-relative cursor row

// Write at the cursor in the current attribute, wrapping and scrolling inside the window.
// CR, LF, BS and BEL act as on the PC; every other byte is a glyph.
void write_text(Console& con, const std::string& s);
void write_char(Console& con, uint8_t c);
// Right-aligns n in `width` columns; no padding when n is longer.
void write_number(Console& con, int32_t n, int width);

ScreenCell read_cell(const Console& con);
// Writes one cell at the cursor; never moves the cursor and never scrolls, so a frame's
// bottom-right corner can be drawn without scrolling the window.
void write_cell(Console& con, uint8_t c, uint8_t attr);

struct CursorPosition {
  int row = 0;  // absolute, 0-based
  int col = 0;
};
CursorPosition get_cursor_position(const Console& con);
void set_cursor_position(Console& con, int row, int col);
// Hides the cursor while the program works without a place to type (a measurement, a send
// behind a box), and shows it again; the position is kept either way.
void show_cursor(Console& con, bool visible);

// True when a key byte (or the scan code of an extended key) is waiting; never waits.
bool key_pressed(Console& con);
// Waits for a key byte: a character code, or 0 followed by the scan code on the next call.
uint8_t read_key(Console& con);
// Waits at most `ms` milliseconds for a key; true when one is waiting. Lets an idle loop
// rest instead of spinning.
bool wait_for_key(Console& con, int ms);
// Reads a line with echo in the active window (Backspace, Esc clears, Enter ends, at most
// 126 characters). `ok` is false when the line is empty or not a number; the value is then 0.
int16_t read_number_line(Console& con, bool* ok = nullptr);

// Shows pending changes now (the console also does so on its own within about 50 ms of a
// change, and before it looks at the keyboard).
void present_now(Console& con);
