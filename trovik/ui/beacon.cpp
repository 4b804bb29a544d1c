#include "trovik/ui/beacon.h"

#include <algorithm>

#include "platform/console/console.h"
#include "trovik/ui/boxes.h"
#include "trovik/ui/line_editor.h"
#include "trovik/ui/main_window.h"
#include "trovik/ui/number_entry.h"
#include "trovik/ui/send_text.h"
#include "trovik/ui/window_layout.h"

namespace {
constexpr int BEACON_FIELD_WIDTH = 67;
}

int32_t seconds_of_day(Clock& clock) {
  TimeOfDay t = clock.get_time_of_day();
  return int32_t{t.hours} * 3600 + int32_t{t.minutes} * 60 + int32_t{t.seconds};
}

void check_beacon(KeyerRun& run) {
  if (run.config.beacon_interval <= 0) return;
  if (++run.beacon_poll_count < BEACON_POLLS_PER_CLOCK_READ) return;
  run.beacon_poll_count = 0;
  int32_t now = seconds_of_day(*run.devices->clock);
  int32_t elapsed = now - run.last_beacon_time;
  // The clock starts again at midnight; the interval does not.
  if (elapsed < 0) elapsed += SECONDS_PER_DAY;
  if (elapsed >= run.config.beacon_interval) {
    run.last_beacon_time = now;
    send_beacon(run);
  }
}

int beacon_rest_ms(KeyerRun& run) {
  if (run.config.beacon_interval <= 0) return IDLE_REST_MAX_MS;
  int32_t elapsed = seconds_of_day(*run.devices->clock) - run.last_beacon_time;
  if (elapsed < 0) elapsed += SECONDS_PER_DAY;
  // Whole seconds: the beacon may be due as soon as one second before the count says.
  int64_t rest = (int64_t{run.config.beacon_interval} - elapsed - 1) * 1000;
  return static_cast<int>(std::clamp<int64_t>(rest, IDLE_REST_MS, IDLE_REST_MAX_MS));
}

void send_beacon(KeyerRun& run) {
  int x = run.origin_x + BEACON_SEND_BOX.dx, y = run.origin_y + BEACON_SEND_BOX.dy;
  // Nothing is typed anywhere while the beacon goes out: no cursor parked at the top left.
  show_cursor(*run.con, false);
  open_box(*run.con, BOX_BEACON_SEND, x, y, run.popup_save);
  send_text(run, run.config.messages[BEACON_MESSAGE]);
  close_box(*run.con, BOX_BEACON_SEND, x, y, run.popup_save);
  show_cursor(*run.con, true);
}

void edit_beacon(KeyerRun& run) {
  int X = run.origin_x, Y = run.origin_y;
  open_box(*run.con, BOX_BEACON_EDIT, X + BEACON_EDIT_BOX.dx, Y + BEACON_EDIT_BOX.dy, run.popup_save);
  run.last_key =
      edit_line(*run.con, run.config.messages[BEACON_MESSAGE], X + BEACON_EDIT_FIELD.dx, Y + BEACON_EDIT_FIELD.dy,
                BEACON_FIELD_WIDTH);
  close_box(*run.con, BOX_BEACON_EDIT, X + BEACON_EDIT_BOX.dx, Y + BEACON_EDIT_BOX.dy, run.popup_save);
}

void enter_beacon_interval(KeyerRun& run) {
  read_number_at(run, run.origin_x + BEACON_INTERVAL_FIELD.dx, run.origin_y + BEACON_INTERVAL_FIELD.dy, 5,
                 &run.config.beacon_interval);
  draw_beacon_interval(run);
  run.last_beacon_time = seconds_of_day(*run.devices->clock);
}
