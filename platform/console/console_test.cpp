/*
 * Checks the console functions against a scripted test backend, so no terminal is needed. A test
 * sets up a window, writes text or queues keys on the backend, then reads the result back from the
 * screen cells, the cursor position or the backend's counters. Two coordinate systems meet here:
 * windows, goto_xy, where_x and where_y count from 1, while get_cursor_position,
 * set_cursor_position and screen.cells count from 0. The last test needs no fixture and checks how
 * the scripted backend behaves when its keys run out.
 */
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_devices.h"
#include "platform/testing/test_backend.h"

namespace {

// GoogleTest builds a new fixture for each test, so no window, attribute or queued key carries
// over from one to the next. The console only points at the backend, which must therefore outlive
// its use.
struct ConsoleTest : ::testing::Test {
  TestBackend backend;
  Console con;
  void SetUp() override { con.backend = &backend; }
};

TEST_F(ConsoleTest, WindowIsIgnoredUnlessItFitsTheScreen) {
  set_window(con, 10, 5, 20, 8);
  // Each row breaks one rule: left of column 1, above row 1, right of column 80, below row 25,
  // left edge past the right, top past the bottom. The earlier window must survive each of them.
  struct Case {
    int x1, y1, x2, y2;
  } bad[] = {{0, 5, 20, 8}, {10, 0, 20, 8}, {10, 5, 81, 8}, {10, 5, 20, 26}, {21, 5, 20, 8}, {10, 9, 20, 8}};
  for (const Case& c : bad) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
    set_window(con, c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(con.win_x1, 10);
    EXPECT_EQ(con.win_y2, 8);
  }
  // The limits themselves are accepted: 80 and 25 are the last valid column and row.
  set_window(con, 1, 1, 80, 25);
  EXPECT_EQ(con.win_x2, 80);
  EXPECT_EQ(where_x(con), 1);
}

TEST_F(ConsoleTest, AttributesKeepTheOtherHalf) {
  // The low four bits are the foreground and the next bits the background: 0x07 with background 1
  // is 0x17, and foreground 14 then makes it 0x1E.
  con.attr = 0x07;
  set_background(con, 1);
  set_foreground(con, 14);
  EXPECT_EQ(con.attr, 0x1E);
  set_background(con, 3);
  EXPECT_EQ(con.attr, 0x3E);
  set_foreground(con, 0);
  EXPECT_EQ(con.attr, 0x30);
}

TEST_F(ConsoleTest, ClearWindowFillsOnlyTheWindowInTheCurrentAttribute) {
  set_window(con, 3, 2, 6, 3);
  set_background(con, 1);
  clear_window(con);
  // Row 2 is read one column beyond the window on both sides: columns 2 and 7 keep 0x07, and
  // columns 3 to 6 take 0x17.
  EXPECT_EQ(screen_attrs(con, 2, 2, 7), std::string("\x07\x17\x17\x17\x17\x07"));
  EXPECT_EQ(screen_attrs(con, 4, 3, 3), std::string("\x07"));
  // The cursor ends in the window's top left corner, column 3 and row 2, which is column 2 and row
  // 1 counted from 0.
  EXPECT_EQ(get_cursor_position(con).row, 1);
  EXPECT_EQ(get_cursor_position(con).col, 2);
}

TEST_F(ConsoleTest, GotoIsWindowRelativeAndIgnoredOutside) {
  set_window(con, 11, 6, 20, 10);
  goto_xy(con, 3, 2);
  // Window column 3 is screen column 11 + 3 - 1 = 13, or 12 from 0; window row 2 is screen row 7,
  // or 6 from 0.
  EXPECT_EQ(get_cursor_position(con).col, 12);
  EXPECT_EQ(get_cursor_position(con).row, 6);
  // The window is 10 columns by 5 rows, so 11 and 6 are one too many and 0 is one too few. The
  // cursor must stay at 3, 2.
  goto_xy(con, 11, 1);
  goto_xy(con, 1, 6);
  goto_xy(con, 0, 1);
  EXPECT_EQ(where_x(con), 3);
  EXPECT_EQ(where_y(con), 2);
}

TEST_F(ConsoleTest, TextWrapsAtTheWindowEdgeAndScrollsOnLeavingTheLastRow) {
  set_window(con, 1, 1, 4, 2);
  write_text(con, "abcd");
  // The fourth character wraps at once; the move to the next row does not wait for a fifth.
  EXPECT_EQ(where_x(con), 1);
  EXPECT_EQ(where_y(con), 2);
  write_text(con, "efgh");  // exactly the width on the last row: scrolls
  EXPECT_EQ(screen_text(con, 1, 1, 4), "efgh");
  EXPECT_EQ(screen_text(con, 2, 1, 4), "    ");
  EXPECT_EQ(where_y(con), 2);
  EXPECT_EQ(screen_text(con, 3, 1, 4), "    ");  // outside the window nothing moved
}

TEST_F(ConsoleTest, WriteCellNeverMovesOrScrolls) {
  set_window(con, 1, 1, 4, 2);
  // The bottom right corner is the one cell where an ordinary write would both wrap and scroll.
  goto_xy(con, 4, 2);
  write_cell(con, 217, 0x1F);
  EXPECT_EQ(where_x(con), 4);
  EXPECT_EQ(where_y(con), 2);
  EXPECT_EQ(con.screen.cells[1][3], (ScreenCell{217, 0x1F}));
  EXPECT_EQ(read_cell(con), (ScreenCell{217, 0x1F}));
  write_text(con, "x");  // the same cell with write_text scrolls
  // The x is written in row 2 and the scroll then carries it up to row 1, index 0.
  EXPECT_EQ(con.screen.cells[0][3].ch, 'x');
}

TEST_F(ConsoleTest, ControlCharacters) {
  set_window(con, 5, 5, 10, 6);
  write_text(con, "ab\rc");
  // CR goes back to the window's first column, so c replaces a and b stays.
  EXPECT_EQ(screen_text(con, 5, 5, 7), "cb ");
  write_text(con, "\n");
  EXPECT_EQ(where_x(con), 2);  // LF moves down only
  EXPECT_EQ(where_y(con), 2);
  write_text(con, "\b\b\b");
  // From column 2 the first backspace reaches column 1, and the other two must not leave the
  // window.
  EXPECT_EQ(where_x(con), 1);
  write_text(con, "\a");
  EXPECT_EQ(backend.beeps, 1);
  write_text(con, "\n");  // LF on the last row scrolls
  EXPECT_EQ(screen_text(con, 5, 5, 7), "   ");
  write_char(con, 1);  // other control bytes are glyphs
  // The cursor is at window column 1, row 2, which is screen column 5, row 6, so the cell is
  // [5][4].
  EXPECT_EQ(con.screen.cells[5][4].ch, 1);
}

TEST_F(ConsoleTest, WriteNumberRightAligns) {
  // The width is a minimum: 1234 in width 2 is shown whole. The sign counts towards it, so -5 in
  // width 4 gets two spaces.
  struct Case {
    int32_t n;
    int width;
    const char* shown;
  } cases[] = {{36, 3, " 36"}, {1234, 2, "1234"}, {-5, 4, "  -5"}, {0, 0, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    goto_xy(con, 1, 1);
    // Blanks out the previous number, so that its digits cannot pass for this one's.
    write_text(con, "     ");
    goto_xy(con, 1, 1);
    write_number(con, c.n, c.width);
    EXPECT_EQ(screen_text(con, 1, 1, static_cast<int>(std::string(c.shown).size())), c.shown);
  }
}

TEST_F(ConsoleTest, CursorPositionIsAbsoluteAndZeroBased) {
  set_cursor_position(con, 20, 0);
  EXPECT_EQ(where_y(con), 21);
  EXPECT_EQ(get_cursor_position(con).row, 20);
  // Rows run from 0 to 24 here, so 25 is the first one off the screen.
  set_cursor_position(con, 25, 0);  // off screen: ignored
  EXPECT_EQ(get_cursor_position(con).row, 20);
}

TEST_F(ConsoleTest, ExtendedKeysArriveAsZeroThenScanCode) {
  backend.add_extended(59);
  backend.add_keys("q");
  EXPECT_TRUE(key_pressed(con));
  EXPECT_EQ(read_key(con), 0);
  // The second half of an extended key still counts as a waiting key, so a caller may test again
  // between the two reads.
  EXPECT_TRUE(key_pressed(con));
  EXPECT_EQ(read_key(con), 59);
  EXPECT_EQ(read_key(con), 'q');
  EXPECT_FALSE(key_pressed(con));
}

TEST_F(ConsoleTest, ChangesArePresentedBeforeTheKeyboardIsRead) {
  backend.add_keys("x");
  int before = backend.presents;
  write_text(con, "hello");
  // The result is not needed: the call is made because looking for a key is what presents the
  // pending changes.
  key_pressed(con);
  EXPECT_GT(backend.presents, before);
  int after = backend.presents;
  key_pressed(con);  // nothing changed: nothing presented
  EXPECT_EQ(backend.presents, after);
}

TEST_F(ConsoleTest, KeysAreDueOnTheClock) {
  FakeClock clock;
  // Reading the clock does not advance it, so any change in its value comes from waiting.
  clock.counts_per_read = 0;
  TestBackend timed(&clock);
  con.backend = &timed;
  timed.add_keys("a", 1000);
  EXPECT_FALSE(key_pressed(con));
  EXPECT_FALSE(wait_for_key(con, 0));
  EXPECT_TRUE(wait_for_key(con, 10));  // 10 ms is more than 1000 counts
  // The wait ends when the key falls due, not when the 10 ms are over.
  EXPECT_EQ(clock.now, 1000u);
  EXPECT_EQ(read_key(con), 'a');
}

TEST_F(ConsoleTest, ReadNumberLine) {
  // Backspace takes off one character, so 123, two backspaces and 9 give 19. Esc discards the
  // whole entry, so 55, Esc, 8 gives 8. Empty, malformed and out-of-range entries give 0 with ok
  // false. The row with the zero byte passes its length, since a C string would end there.
  struct Case {
    std::string typed;
    int16_t value;
    bool ok;
  } cases[] = {
      {"42\r", 42, true},
      {"-7\r", -7, true},
      {"+5\r", 5, true},
      {"\r", 0, false},
      {"12x\r", 0, false},
      {"123\b\b9\r", 19, true},
      {"55\x1b" "8\r", 8, true},
      {"32767\r", 32767, true},
      {"-32768\r", -32768, true},
      {"32768\r", 0, false},
      {"99999999999\r", 0, false},
      {std::string("1\0;2\r", 5), 12, true},  // an extended key (F1) is ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    backend.keys.clear();
    backend.add_keys(c.typed);
    // Starts as the opposite of the expected result, so a call that leaves ok untouched fails.
    bool ok = !c.ok;
    EXPECT_EQ(read_number_line(con, &ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST_F(ConsoleTest, ReadNumberLineEchoesAndErases) {
  goto_xy(con, 10, 3);
  backend.add_keys("123\b4\r");
  read_number_line(con);
  // The 4 lands in the cell the erased 3 had occupied, and the cell after it is still blank.
  EXPECT_EQ(screen_text(con, 3, 10, 13), "124 ");
}

TEST_F(ConsoleTest, ReadNumberLineKeepsAtMost126Characters) {
  backend.add_keys(std::string(130, '1') + "\r");
  bool ok = true;
  read_number_line(con, &ok);
  EXPECT_FALSE(ok);  // far beyond 16 bits, but the typing itself never overflowed
  // 126 characters fill the 80 columns of row 1 and 46 of row 2.
  EXPECT_EQ(screen_text(con, 2, 1, 46), std::string(46, '1'));
  EXPECT_EQ(screen_text(con, 3, 1, 1), " ");
}

}  // namespace

namespace {

TEST(TestBackendScript, ARunDryScriptGivesEscInsteadOfWaitingForEver) {
  FakeClock clock;
  TestBackend backend(&clock);
  Console con;
  con.backend = &backend;
  backend.add_keys("a", 500);
  EXPECT_EQ(read_key(con), 'a');  // waits on the clock for the key that is due later
  // Nothing is queued any more, so the backend answers Esc; a test that reads one key too many
  // ends instead of hanging.
  EXPECT_EQ(read_key(con), 27);
}

}  // namespace
