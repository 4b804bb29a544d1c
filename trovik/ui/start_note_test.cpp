#include "trovik/ui/start_note.h"

#include <gtest/gtest.h>

#include "trovik/ui/keyer_test_support.h"

namespace {

// The note sits on the row under the 78x11 window wherever the window is, light red on black,
// cut to the window's width; nothing else on the screen, the colours or the cursor changes.
TEST(StartNote, UnderTheWindowInLightRedOnBlack) {
  const std::string long_note = "Network keyer off: " + std::string(70, 'x');
  struct Case {
    int x, y;
    std::string note;
    int row;                 // 1-based screen row of the note
    std::string shown;       // what the row holds from column x
  } cases[] = {
      {2, 8, "Network keyer off: UDP port 6789 is in use", 19, "Network keyer off: UDP port 6789 is in use"},
      {1, 14, "Network keyer off: in use", 25, "Network keyer off: in use"},
      {2, 1, long_note, 12, long_note.substr(0, 78)},
      {2, 8, "", 19, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    TestBackend backend;
    Console con;
    con.backend = &backend;
    set_cursor_position(con, 4, 6);
    con.attr = 0x1F;
    show_start_note(con, c.x, c.y, c.note);
    const int end = c.x + static_cast<int>(c.shown.size()) - 1;
    if (!c.shown.empty()) {
      EXPECT_EQ(row_text(con, c.row, c.x, end), c.shown);
      EXPECT_EQ(row_colours(con, c.row, c.x, end), std::string(c.shown.size(), 'r'));
    }
    for (int row = 1; row <= 25; ++row) {
      if (row == c.row) continue;
      EXPECT_EQ(row_colours(con, row, 1, 80), std::string(80, '.')) << "row " << row;
    }
    EXPECT_EQ(row_colours(con, c.row, end + 1, 80), std::string(static_cast<size_t>(80 - end), '.'));
    EXPECT_EQ(con.attr, 0x1F);
    EXPECT_EQ(get_cursor_position(con).row, 4);
    EXPECT_EQ(get_cursor_position(con).col, 6);
  }
}

}  // namespace
