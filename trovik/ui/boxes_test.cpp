#include "trovik/ui/boxes.h"

#include <gtest/gtest.h>

#include "trovik/ui/keyer_test_support.h"

namespace {

struct BoxCase {
  int kind;
  int x, y;
  const char* rows[3];  // the small boxes are three rows high
  char colour;
};

const BoxCase SMALL_BOXES[] = {
    {BOX_SPEED, 75, 15, {"+--+", "|  |", "+--+"}, 'w'},
    {BOX_HOLD_ON, 5, 13, {"+--------------+", "|Please hold on|", "+--------------+"}, 'w'},
    {BOX_PORT, 73, 15, {"+----+", "|LPT |", "+----+"}, 'w'},
    {BOX_SOUND, 68, 15, {"+---------+", "|Sound O  |", "+---------+"}, 'w'},
    {BOX_BEACON_EDIT, 3, 12,
     {"+--------------------------------------------------------------------------+",
      "|Beacon:                                                                   |",
      "+--------------------------------------------------------------------------+"},
     'w'},
    {BOX_BEACON_SEND, 37, 12, {"+--------+", "| BEACON |", "+--------+"}, 'y'},
};

TEST(Boxes, SmallBoxesDrawTheirFrameTextAndColours) {
  for (const BoxCase& b : SMALL_BOXES) {
    SCOPED_TRACE(b.kind);
    Console con;
    fill_background(con);
    SavedArea slot;
    open_box(con, b.kind, b.x, b.y, slot);
    int w = static_cast<int>(std::string(b.rows[0]).size());
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(row_text(con, b.y + r, b.x, b.x + w - 1), b.rows[r]);
      EXPECT_EQ(row_colours(con, b.y + r, b.x, b.x + w - 1), std::string(w, b.colour));
    }
    // Nothing beside the box was touched, and the console is left as every box leaves it.
    Console untouched;
    fill_background(untouched);
    EXPECT_EQ(screen_text(con, b.y, b.x + w, 80), screen_text(untouched, b.y, b.x + w, 80));
    EXPECT_EQ(screen_text(con, b.y + 3, 1, 80), screen_text(untouched, b.y + 3, 1, 80));
    EXPECT_EQ(con.win_x1, 1);
    EXPECT_EQ(con.win_y1, 1);
    EXPECT_EQ(con.win_x2, 80);
    EXPECT_EQ(con.win_y2, 25);
    EXPECT_EQ(con.attr, 0x07);
  }
}

TEST(Boxes, EveryBoxClosesLeavingTheScreenCellForCell) {
  for (const BoxCase& b : SMALL_BOXES) {
    SCOPED_TRACE(b.kind);
    Console con;
    fill_background(con);
    Screen before = con.screen;
    SavedArea slot;
    open_box(con, b.kind, b.x, b.y, slot);
    EXPECT_FALSE(same_screen(con.screen, before));
    close_box(con, b.kind, b.x, b.y, slot);
    EXPECT_TRUE(same_screen(con.screen, before));
    EXPECT_TRUE(slot.cells.empty());
    EXPECT_EQ(con.win_x2, 80);
    EXPECT_EQ(con.attr, 0x07);
  }
}

TEST(Boxes, ABoxInTheBottomRightCornerDoesNotScroll) {
  // The last cell of the screen is the case where writing a character would scroll.
  Console con;
  fill_background(con);
  Screen before = con.screen;
  SavedArea slot;
  open_box(con, BOX_BEACON_SEND, 71, 23, slot);
  EXPECT_EQ(row_text(con, 23, 71, 80), "+--------+");
  EXPECT_EQ(row_text(con, 25, 71, 80), "+--------+");
  Console untouched;
  untouched.screen = before;
  EXPECT_EQ(screen_text(con, 22, 1, 80), screen_text(untouched, 22, 1, 80));
  close_box(con, BOX_BEACON_SEND, 71, 23, slot);
  EXPECT_TRUE(same_screen(con.screen, before));
}

TEST(Boxes, ABoxThatWouldLeaveTheScreenIsNotDrawn) {
  Console con;
  fill_background(con);
  Screen before = con.screen;
  SavedArea slot;
  open_box(con, BOX_MAIN, 4, 16, slot);  // 78 wide from column 4 passes column 80
  EXPECT_TRUE(same_screen(con.screen, before));
  EXPECT_TRUE(slot.cells.empty());
  close_box(con, BOX_MAIN, 4, 16, slot);
  EXPECT_TRUE(same_screen(con.screen, before));
}

}  // namespace
