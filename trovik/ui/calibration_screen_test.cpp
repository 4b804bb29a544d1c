#include "trovik/ui/calibration_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "trovik/ui/keyer_test_support.h"

namespace {

TEST(RunCalibration, ShowsPleaseHoldOnWhileTheTimerIsMeasured) {
  WatchedClock clock;
  ShowingBackend backend;
  Console con;
  con.backend = &backend;
  fill_background(con);
  Screen before = con.screen;
  std::string shown;  // as the terminal shows it while the timer is measured
  clock.on_read = [&] {
    if (shown.empty()) shown = row_text(backend.shown, 14, 5, 20);
  };
  SavedArea slot;
  uint8_t factor = run_calibration(con, clock, slot);
  EXPECT_EQ(shown, "|Please hold on|");
  EXPECT_EQ(factor, 1);  // the fake clock runs at the nominal rate
  EXPECT_TRUE(same_screen(con.screen, before));
}

}  // namespace
