#include "pelmora/progress_bar.h"

#include <algorithm>
#include <string>

#include "pelmora/window_layout.h"
#include "platform/console/console.h"

void progress_reset(ProgressBar& bar) {
  bar.count = 0;
  bar.drawn = 0;
}

void progress_step(ProgressBar& bar, Console& con) { progress_advance_to(bar, con, bar.count + 1); }

void progress_advance_to(ProgressBar& bar, Console& con, int64_t count) {
  if (count <= bar.count) return;
  bar.count = count;
  // count * 44 / total rounded half up, in integers. A total of 0 never reaches here (no line,
  // no step); it is read as a full bar rather than divided by.
  int64_t filled64 = bar.total > 0 ? (bar.count * 88 + bar.total) / (2 * bar.total) : PROGRESS_CELLS;
  int16_t filled = static_cast<int16_t>(std::min<int64_t>(filled64, INT16_MAX));
  // While the bar is empty it is drawn at every step; afterwards only when it has grown.
  if (filled != 0 && filled <= bar.drawn) return;
  bar.drawn = filled;

  static const std::string blanks(PROGRESS_CELLS, ' ');
  int cyan = std::min<int>(filled, PROGRESS_CELLS);
  goto_xy(con, PROGRESS_BAR_PLACE.x, PROGRESS_BAR_PLACE.y);
  set_background(con, CYAN);
  write_text(con, blanks.substr(0, static_cast<size_t>(cyan)));
  set_background(con, BLUE);
  write_text(con, blanks.substr(0, static_cast<size_t>(PROGRESS_CELLS - cyan)));
  // The bar grows at most 44 times a phase: show each growth at once, since a long merge may
  // follow in which nothing else is drawn.
  if (filled > 0) present_now(con);
}
