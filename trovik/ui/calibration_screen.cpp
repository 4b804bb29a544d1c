#include "trovik/ui/calibration_screen.h"

#include "trovik/morse/element_timing.h"

uint8_t run_calibration(Console& con, Clock& clock, SavedArea& main_save) {
  // Nothing is typed during the measurement: no cursor parked at the top left.
  show_cursor(con, false);
  open_box(con, BOX_HOLD_ON, 5, 13, main_save);
  present_now(con);  // the measurement only reads the timer; show the box before it
  uint8_t factor = calibrate_delay(clock);
  close_box(con, BOX_HOLD_ON, 5, 13, main_save);
  show_cursor(con, true);
  return factor;
}
