#include "trovik/ui/start_note.h"

#include "platform/console/console.h"

namespace {
constexpr int WINDOW_COLUMNS = 78;
constexpr int WINDOW_ROWS = 11;
}  // namespace

void show_start_note(Console& con, int origin_x, int origin_y, const std::string& note) {
  if (note.empty()) return;
  const uint8_t attr = con.attr;
  const CursorPosition cursor = get_cursor_position(con);
  // The lowest window row is 14, so the row under it is at most the screen's last.
  goto_xy(con, origin_x, origin_y + WINDOW_ROWS);
  set_background(con, BLACK);
  set_foreground(con, LIGHT_RED);
  write_text(con, note.substr(0, WINDOW_COLUMNS));
  con.attr = attr;
  set_cursor_position(con, cursor.row, cursor.col);
}
