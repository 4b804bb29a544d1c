/*
 * Runs the help frame on the test console with timed keys, once directly and once through the key
 * loop. The tests check the picture, that the screen beneath comes back unchanged, and that the
 * closing key has no further effect.
 */
#include "trovik/ui/help_screen.h"

#include <gtest/gtest.h>

#include "trovik/ui/key_loop.h"
#include "trovik/ui/keyer_test_support.h"

namespace {

// Written out in full rather than built from HELP_LINES, so a wrong text or width there shows up.
// The frame and arrow characters appear as the plain ones row_text gives.
const char* const HELP_FRAME[11] = {
    "#===============================[TROVIK Help]================================#",
    "!Every +/- in message increase/decrease CW speed (3 word per minute)         !",
    "!Every > in msg increase & send num.   ^ Arrow = Increase CW Speed           !",
    "!Every * in msg resend num.            v Arrow = Decrease CW Speed           !",
    "!Ctrl+B = Edit Beacon message          Alt+B = Set Beacon time [s] (0 = off) !",
    "!Ctrl+N = Edit progressive num         Alt+N = Reset progressive num         !",
    "!Ctrl+P = Change LPT Port (for TX)     Alt+T = Change 0 with T in num.       !",
    "!Ctrl+S = Set Sound Speaker On/Off     Tab = Send beacon                     !",
    "!Fn = Send Message \"n\"                 Shift + Fn = Edit Message \"n\"         !",
    "!NB.: Don't use same LPT for CW & Print simultanously, will go in conflict   !",
    "#=============================================================[Press any key]#",
};

struct HelpFrame : KeyerTest {};

TEST_F(HelpFrame, LiesOverTheMainWindowUntilAKeyAndPutsItBack) {
  KeyerConfig c = test_config();
  c.messages[1] = "CQ CQ DE TEST";
  start(c, {"1", "3"});
  draw_label(run, 4, true);  // a marked label must come back marked
  Screen before = con.screen;
  std::vector<std::string> frame_text, frame_colours;
  // show_help returns only after the frame is gone, so the picture is copied from inside its wait.
  // The first call takes it and later calls do nothing.
  clock.on_read = [&] {
    if (!frame_text.empty()) return;
    for (int r = 0; r < 11; ++r) {
      frame_text.push_back(row_text(con, Y() + r, X(), X() + 77));
      frame_colours.push_back(row_colours(con, Y() + r, X(), X() + 77));
    }
  };
  // The key comes a second later, which leaves time for the frame to be seen.
  type_extended(F1, seconds(1));  // both bytes are taken by the help
  show_help(run);
  clock.on_read = nullptr;
  ASSERT_EQ(frame_text.size(), 11u);
  for (int r = 0; r < 11; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(frame_text[r], HELP_FRAME[r]);
    EXPECT_EQ(frame_colours[r], std::string(78, 'c'));
  }
  EXPECT_TRUE(same_screen(con.screen, before));
  EXPECT_TRUE(backend.keys.empty());
  // The colours are back to light grey on black and the window reaches column 80 again.
  EXPECT_EQ(con.attr, 0x07);
  EXPECT_EQ(con.win_x2, 80);
}

// The first pass opens the help on Alt+H and ends when F1 closes it. The second pass would send
// message 1, or key a leftover scan code, if any byte of F1 remained; no control writes means
// neither happened.
TEST_F(HelpFrame, AFunctionKeyThatClosesItSendsNothing) {
  KeyerConfig c = test_config();
  // Not `= "E"`: GCC 12 inlines that assignment here and warns of an overlap that cannot be
  // (a false -Wrestrict).
  c.messages[1] = std::string("E");
  start(c);
  type_extended(ALT_H);
  type_extended(F1, seconds(1));
  key_loop_pass(run);
  key_loop_pass(run);
  EXPECT_TRUE(values().empty());
}

}  // namespace
