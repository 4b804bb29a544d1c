#include "trovik/ui/number_entry.h"

#include "trovik/ui/boxes.h"
#include "trovik/ui/main_window.h"

// The echo of a long line would run over the window and past it, so the screen is put back
// afterwards; the caller redraws the value. An empty or unreadable line keeps `value`: a slip
// must not wipe a serial number.
void read_number_at(KeyerRun& run, int x, int y, int blanks, int16_t* value) {
  Console& con = *run.con;
  put_text(con, x, y, BLACK, LIGHT_RED, BLANKS_80.substr(0, static_cast<size_t>(blanks)));
  goto_xy(con, x, y);
  SavedArea screen;
  save_area(con, 1, 1, SCREEN_COLS, SCREEN_ROWS, screen);
  reset_console(con);
  set_colours(con, BLACK, LIGHT_RED);
  goto_xy(con, x, y);
  bool ok = false;
  int16_t typed = read_number_line(con, &ok);
  if (ok) *value = typed;
  restore_area(con, 1, 1, screen);
  reset_console(con);
}
