#include "trovik/ui/line_editor.h"

#include <algorithm>

#include "platform/console/key_codes.h"
#include "trovik/ui/boxes.h"

namespace {

// A text longer than the field (possible from a hand-edited file) is shown cut to the
// field, so it never runs over the rest of the window.
void draw_field(Console& con, const std::string& text, int x, int y, int width) {
  goto_xy(con, x, y);
  size_t w = static_cast<size_t>(width);
  write_glyphs(con, text.substr(0, w));
  if (text.size() < w) write_text(con, BLANKS_80.substr(0, w - text.size()));
}

}  // namespace

uint8_t edit_line(Console& con, std::string& text, int x, int y, int width) {
  width = std::clamp(width, 0, static_cast<int>(BLANKS_80.size()));
  set_background(con, CYAN);
  set_foreground(con, BLACK);
  draw_field(con, text, x, y, width);
  int pos = 1;  // 1-based; length + 1 is the place after the last character
  uint8_t key = 0;
  while (key != KEY_ENTER) {
    int length = static_cast<int>(text.size());
    goto_xy(con, x + std::min(pos, width + 1) - 1, y);
    key = read_key(con);
    if (key == 0) {
      key = read_key(con);
      switch (key) {
        case SCAN_RIGHT:
          pos = std::min(pos + 1, length + 1);
          break;
        case SCAN_LEFT:
          pos = std::max(pos - 1, 1);
          break;
        case SCAN_HOME:
          pos = 1;
          break;
        case SCAN_END:
          pos = length + 1;
          break;
        case SCAN_DEL:
          if (pos <= length) text.erase(static_cast<size_t>(pos - 1), 1);
          draw_field(con, text, x, y, width);
          break;
        default:
          break;
      }
      // A scan code of 13 must not end the edit: only the Enter key does.
      key = 0;
      continue;
    }
    if (key == KEY_BACKSPACE) {
      if (pos > 1) {
        --pos;
        text.erase(static_cast<size_t>(pos - 1), 1);
        draw_field(con, text, x, y, width);
      }
      continue;
    }
    uint8_t c = key;
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c < 32 || c > 90) continue;  // "[" to the grave accent, controls, bytes above "z"
    // Overtype: c replaces the character at pos, or is appended after the last one.
    if (pos <= length)
      text[static_cast<size_t>(pos - 1)] = static_cast<char>(c);
    else
      text += static_cast<char>(c);
    ++pos;
    if (static_cast<int>(text.size()) > width) {
      text.resize(static_cast<size_t>(width));
      pos = width + 1;
      draw_field(con, text, x, y, width);
    } else {
      write_char(con, c);
    }
  }
  goto_xy(con, x, y);
  set_background(con, BLUE);
  set_foreground(con, WHITE);
  draw_field(con, text, x, y, width);
  return KEY_ENTER;
}
