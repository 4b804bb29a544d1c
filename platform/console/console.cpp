// The console's whole behaviour over the in-memory cells. Backends never decide anything:
// they are shown the cells and asked for key bytes.
#include "platform/console/console.h"

#include <time.h>

#include <cstdlib>
#include <string>

#include "platform/base/exit_signals.h"
#include "platform/base/monotonic.h"
#include "platform/base/parse_decimal.h"
#include "platform/console/console_backend.h"
#include "platform/console/key_codes.h"

namespace {

// The PC screen shows a change at once; a terminal is shown the cells at most this often
// while the program writes, and always before the program looks at the keyboard.
constexpr int64_t PRESENT_INTERVAL_NS = 40 * 1000 * 1000;
constexpr size_t NUMBER_LINE_MAX = 126;

void handle_exit_signal(Console& con) {
  int sig = pending_exit_signal();
  if (sig == 0) return;
  if (con.on_exit_signal) con.on_exit_signal(sig);
  // The handler must not return; if there is none, or it did, leave cleanly anyway.
  if (con.backend != nullptr) con.backend->restore();
  std::exit(128 + sig);
}

void present(Console& con) {
  if (con.backend == nullptr) {
    con.dirty = false;
    return;
  }
  con.backend->set_cursor_visible(con.cursor_visible);
  con.backend->present(con.screen, con.cur_y - 1, con.cur_x - 1);
  con.dirty = false;
  con.last_present_ns = monotonic_ns();
}

// Called after every change: shows it when the last showing is old enough.
void changed(Console& con) {
  con.dirty = true;
  handle_exit_signal(con);
  if (con.backend == nullptr) return;
  if (monotonic_ns() - con.last_present_ns >= PRESENT_INTERVAL_NS) present(con);
}

void before_keyboard(Console& con) {
  handle_exit_signal(con);
  if (con.dirty) present(con);
}

void scroll_window_up(Console& con) {
  for (int y = con.win_y1; y < con.win_y2; ++y)
    for (int x = con.win_x1; x <= con.win_x2; ++x)
      con.screen.cells[y - 1][x - 1] = con.screen.cells[y][x - 1];
  for (int x = con.win_x1; x <= con.win_x2; ++x)
    con.screen.cells[con.win_y2 - 1][x - 1] = ScreenCell{' ', con.attr};
}

void line_feed(Console& con) {
  if (con.cur_y < con.win_y2)
    ++con.cur_y;
  else
    scroll_window_up(con);
}

void put_char(Console& con, uint8_t c) {
  switch (c) {
    case 13:
      con.cur_x = con.win_x1;
      break;
    case 10:
      line_feed(con);
      break;
    case 8:
      if (con.cur_x > con.win_x1) --con.cur_x;
      break;
    case 7:
      if (con.backend != nullptr) con.backend->beep();
      break;
    default:
      con.screen.cells[con.cur_y - 1][con.cur_x - 1] = ScreenCell{c, con.attr};
      if (con.cur_x < con.win_x2) {
        ++con.cur_x;
      } else {
        con.cur_x = con.win_x1;
        line_feed(con);
      }
  }
}

// A typed number: decimal, optional blanks and sign before the digits, nothing after; must
// fit 16 bits.
constexpr DecimalFormat TYPED_NUMBER = {.min = INT16_MIN, .max = INT16_MAX};

}  // namespace

void set_foreground(Console& con, int color) {
  con.attr = static_cast<uint8_t>((con.attr & 0xF0) | (color & 0x0F));
}

void set_background(Console& con, int color) {
  con.attr = static_cast<uint8_t>((con.attr & 0x0F) | ((color & 0x07) << 4));
}

void set_window(Console& con, int x1, int y1, int x2, int y2) {
  if (x1 < 1 || x1 > x2 || x2 > SCREEN_COLS || y1 < 1 || y1 > y2 || y2 > SCREEN_ROWS) return;
  con.win_x1 = x1;
  con.win_y1 = y1;
  con.win_x2 = x2;
  con.win_y2 = y2;
  con.cur_x = x1;
  con.cur_y = y1;
  changed(con);
}

void clear_window(Console& con) {
  for (int y = con.win_y1; y <= con.win_y2; ++y)
    for (int x = con.win_x1; x <= con.win_x2; ++x)
      con.screen.cells[y - 1][x - 1] = ScreenCell{' ', con.attr};
  con.cur_x = con.win_x1;
  con.cur_y = con.win_y1;
  changed(con);
}

void goto_xy(Console& con, int x, int y) {
  if (x < 1 || y < 1 || x > con.win_x2 - con.win_x1 + 1 || y > con.win_y2 - con.win_y1 + 1) return;
  con.cur_x = con.win_x1 + x - 1;
  con.cur_y = con.win_y1 + y - 1;
  changed(con);
}

int where_x(const Console& con) { return con.cur_x - con.win_x1 + 1; }
int where_y(const Console& con) { return con.cur_y - con.win_y1 + 1; }

void write_text(Console& con, const std::string& s) {
  for (char c : s) put_char(con, static_cast<uint8_t>(c));
  changed(con);
}

void write_char(Console& con, uint8_t c) {
  put_char(con, c);
  changed(con);
}

void write_number(Console& con, int32_t n, int width) {
  std::string digits = std::to_string(n);
  if (width > static_cast<int>(digits.size()))
    digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
  write_text(con, digits);
}

ScreenCell read_cell(const Console& con) { return con.screen.cells[con.cur_y - 1][con.cur_x - 1]; }

void write_cell(Console& con, uint8_t c, uint8_t attr) {
  con.screen.cells[con.cur_y - 1][con.cur_x - 1] = ScreenCell{c, attr};
  changed(con);
}

CursorPosition get_cursor_position(const Console& con) { return {con.cur_y - 1, con.cur_x - 1}; }

void set_cursor_position(Console& con, int row, int col) {
  if (row < 0 || row >= SCREEN_ROWS || col < 0 || col >= SCREEN_COLS) return;
  con.cur_y = row + 1;
  con.cur_x = col + 1;
  changed(con);
}

void show_cursor(Console& con, bool visible) {
  con.cursor_visible = visible;
  changed(con);
}

bool key_pressed(Console& con) {
  before_keyboard(con);
  return con.backend != nullptr && con.backend->key_waiting(0);
}

uint8_t read_key(Console& con) {
  before_keyboard(con);
  if (con.backend == nullptr) return 13;
  if (con.backend->waits_for_keys()) {
    // Wait in short steps so a signal that arrives meanwhile is acted on.
    while (!con.backend->key_waiting(50)) handle_exit_signal(con);
  }
  return con.backend->take_key_byte();
}

bool wait_for_key(Console& con, int ms) {
  before_keyboard(con);
  return con.backend != nullptr && con.backend->key_waiting(ms);
}

int16_t read_number_line(Console& con, bool* ok) {
  std::string line;
  for (;;) {
    uint8_t key = read_key(con);
    if (key == KEY_ENTER) break;
    if (key == 0) {
      read_key(con);  // the scan code of an extended key: no editing meaning here
    } else if (key == KEY_BACKSPACE) {
      if (!line.empty()) {
        line.pop_back();
        write_text(con, "\b \b");
      }
    } else if (key == KEY_ESC) {
      for (size_t i = 0; i < line.size(); ++i) write_text(con, "\b \b");
      line.clear();
    } else if (key >= 32 && line.size() < NUMBER_LINE_MAX) {
      line += static_cast<char>(key);
      write_char(con, key);
    }
  }
  int64_t value = 0;
  bool parsed = parse_decimal(line, TYPED_NUMBER, &value);
  if (ok != nullptr) *ok = parsed;
  return static_cast<int16_t>(value);
}

void present_now(Console& con) {
  handle_exit_signal(con);
  present(con);
}
