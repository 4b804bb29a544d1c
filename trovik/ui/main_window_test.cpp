#include "trovik/ui/main_window.h"

#include <gtest/gtest.h>

#include "trovik/morse/element_timing.h"
#include "trovik/ui/key_loop.h"
#include "trovik/ui/keyer_test_support.h"

namespace {

// The main window of a file with messages 1, 5, 9 and 10 (10 longer than its field),
// serial number 41 and the beacon off.
const char* const MAIN_WINDOW_TEXT[11] = {
    "+-----------------------------[TROVIK v. 1.1.4]------------------------------+",
    "| 1: CQ CQ DE TEST                      5: TU 5NN >                          |",
    "| 2:                                    6:                                   |",
    "| 3:                                    7:                                   |",
    "| 4:                                    8:                                   |",
    "|                                                                            |",
    "| 9: QRZ?                              Keyboard:                             |",
    "|10: ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCD                                      |",
    "|                                      Beacon every: *OFF*         Prog:  041|",
    "| Fn=Send Msg. Sh+Fn=Ch. Msg. ^v=Ch. Speed ^P=Ch. LPT ^S=Sound    Alt+H=Help |",
    "+----------------------------------------------------------------------------+",
};
const char* const MAIN_WINDOW_COLOURS[11] = {
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww..............rrrrrwwwwwwwww......rrrrw",
    "wggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggw",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
};

TEST(WindowPosition, FromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int x, y;
  } cases[] = {
      {{}, 2, 8},
      {{"5"}, 2, 5},
      {{"7", "20"}, 2, 14},
      {{"1", "3"}, 1, 3},
      {{"0", "0"}, 1, 1},         // the frame would start off the screen
      {{"-1"}, 2, 14},            // 255 after the 8-bit cut, then the largest
      {{"256", "3"}, 1, 3},       // 0 after the cut
      {{"2", "abc"}, 2, 1},       // not a number: 0
      {{"  2", "4x"}, 2, 1},      // leading blanks are fine, trailing text is not
      {{"99999999999", "5"}, 1, 5},
      {{"2", "9", "extra"}, 2, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    uint8_t x = 0, y = 0;
    parse_origin(c.args, x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

struct MainWindow : KeyerTest {};

TEST_F(MainWindow, IsDrawnRowByRowAtEachPlace) {
  struct Case {
    std::vector<std::string> args;
    int x, y;
  } cases[] = {{{}, 2, 8}, {{"5"}, 2, 5}, {{"7", "20"}, 2, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fill_background(con);
    Console untouched;
    fill_background(untouched);
    start(window_config(), c.args);
    ASSERT_EQ(X(), c.x);
    ASSERT_EQ(Y(), c.y);
    for (int r = 0; r < 11; ++r) {
      SCOPED_TRACE(r);
      EXPECT_EQ(row_text(con, c.y + r, c.x, c.x + 77), MAIN_WINDOW_TEXT[r]);
      EXPECT_EQ(row_colours(con, c.y + r, c.x, c.x + 77), MAIN_WINDOW_COLOURS[r]);
      // Left of the window and right of it the screen is as it was.
      EXPECT_EQ(screen_text(con, c.y + r, 1, c.x - 1), screen_text(untouched, c.y + r, 1, c.x - 1));
      EXPECT_EQ(screen_text(con, c.y + r, c.x + 78, 80), screen_text(untouched, c.y + r, c.x + 78, 80));
    }
    EXPECT_EQ(screen_text(con, c.y - 1, 1, 80), screen_text(untouched, c.y - 1, 1, 80));
    if (c.y + 11 <= 25) {
      EXPECT_EQ(screen_text(con, c.y + 11, 1, 80), screen_text(untouched, c.y + 11, 1, 80));
    }
    // The first pass marks the keyboard line and shows its empty field.
    key_loop_pass(run);
    EXPECT_EQ(row_colours(con, c.y + 6, c.x + 39, c.x + 76), std::string(9, 'g') + std::string(29, 'c'));
    reset_run();
  }
}

TEST_F(MainWindow, ALongMessageIsSentInFull) {
  KeyerConfig c = test_config();
  c.messages[10] = std::string(40, 'E');
  start(c);
  type_extended(F10);
  key_loop_pass(run);
  std::string codes;
  for (int i = 0; i < 40; ++i) codes += E_CODES;
  EXPECT_EQ(values(), keying(codes));
}

}  // namespace
