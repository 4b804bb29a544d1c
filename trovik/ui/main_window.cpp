#include "trovik/ui/main_window.h"

#include "platform/base/parse_decimal.h"
#include "trovik/morse/element_timing.h"
#include "trovik/ui/boxes.h"
#include "trovik/ui/window_layout.h"

namespace {

// 29 + 2 arrows + 44 = 75 characters; one more blank follows in the same colours.
const std::string STATUS_LINE = std::string(" Fn=Send Msg. Sh+Fn=Ch. Msg. ") + "\x18\x19" +
                                "=Ch. Speed ^P=Ch. LPT ^S=Sound    Alt+H=Help";

// Signed decimal with leading blanks; anything else, or a number beyond 32 bits, is 0.
int32_t argument_value(const std::string& s) {
  int64_t value = 0;
  parse_decimal(s, DecimalFormat{}, &value);
  return static_cast<int32_t>(value);
}

}  // namespace

void put_text(Console& con, int x, int y, int background, int foreground, const std::string& text) {
  goto_xy(con, x, y);
  set_colours(con, background, foreground);
  write_text(con, text);
}

void message_place(const KeyerRun& run, int n, int* field_x, int* y) {
  int X = run.origin_x, Y = run.origin_y;
  if (n <= 4) {
    *field_x = X + LEFT_MESSAGE_COLUMN;
    *y = Y + n;
  } else if (n <= 8) {
    *field_x = X + RIGHT_MESSAGE_COLUMN;
    *y = Y + n - 4;
  } else {
    *field_x = X + LEFT_MESSAGE_COLUMN;
    *y = Y + n - 3;
  }
}

void parse_origin(const std::vector<std::string>& args, uint8_t& origin_x, uint8_t& origin_y) {
  auto low8 = [](int32_t n) { return static_cast<uint8_t>(static_cast<uint32_t>(n) & 0xFF); };
  origin_x = 2;
  origin_y = 8;
  if (args.size() >= 2) {
    origin_x = low8(argument_value(args[0]));
    origin_y = low8(argument_value(args[1]));
  } else if (args.size() == 1) {
    origin_y = low8(argument_value(args[0]));
  }
  if (origin_y > 14) origin_y = 14;
  if (origin_x > 2) origin_x = 2;
  // Column or row 0 would put the window's frame off the screen.
  if (origin_x == 0) origin_x = 1;
  if (origin_y == 0) origin_y = 1;
}

void draw_label(KeyerRun& run, int n, bool marked) {
  if (n < 1 || n > LABEL_COUNT) return;
  const LineLabel& label = LINE_LABELS[n];
  int x = run.origin_x + label.column - 1, y = run.origin_y + label.row - 1;
  if (marked)
    put_text(*run.con, x, y, LIGHT_GREY, BLACK, label.text);
  else
    put_text(*run.con, x, y, BLUE, WHITE, label.text);
}

void draw_main_window(KeyerRun& run) {
  Console& con = *run.con;
  int X = run.origin_x, Y = run.origin_y;
  open_box(con, BOX_MAIN, X, Y, run.main_save);
  const int right = X + BOX_DESCRIPTORS[BOX_MAIN].width - 1;
  set_window(con, X + STATUS_LINE_START.dx, Y + STATUS_LINE_START.dy, right, Y + STATUS_LINE_START.dy);
  set_colours(con, LIGHT_GREY, BLACK);
  goto_xy(con, 1, 1);
  write_text(con, STATUS_LINE);
  write_cell(con, ' ', LIGHT_GREY * 16 + BLACK);
  set_window(con, 1, 1, SCREEN_COLS, SCREEN_ROWS);
  set_colours(con, BLUE, WHITE);
  for (int n = 1; n <= 10; ++n) {
    int x, y;
    message_place(run, n, &x, &y);
    goto_xy(con, x, y);
    write_glyphs(con, run.config.messages[n].substr(0, MESSAGE_FIELD_WIDTH));
  }
  draw_serial(run);
  draw_beacon_interval(run);
}

void draw_serial(KeyerRun& run) {
  Console& con = *run.con;
  put_text(con, run.origin_x + SERIAL_LABEL.dx, run.origin_y + SERIAL_LABEL.dy, BLACK, LIGHT_GREY, "Prog: ");
  run.serial_text = format_serial(run.config.serial_number);
  std::string shown = "  " + run.serial_text;
  set_colours(con, BLACK, LIGHT_RED);
  write_text(con, shown.substr(shown.size() - 4));
}

void draw_beacon_interval(KeyerRun& run) {
  Console& con = *run.con;
  put_text(con, run.origin_x + BEACON_INTERVAL_LABEL.dx, run.origin_y + BEACON_INTERVAL_LABEL.dy, BLACK, LIGHT_GREY,
      "Beacon every: ");
  set_colours(con, BLACK, LIGHT_RED);
  if (run.config.beacon_interval == 0)
    write_text(con, "*OFF*");
  else
    write_number(con, run.config.beacon_interval, 5);
  set_colours(con, BLACK, LIGHT_GREY);
}

void show_setting(KeyerRun& run, Setting setting) {
  Console& con = *run.con;
  const KeyerConfig& cfg = run.config;
  int X = run.origin_x, Y = run.origin_y;
  int kind, units;
  WindowOffset box;
  std::string value;
  switch (setting) {
    case Setting::speed:
      kind = BOX_SPEED;
      box = SPEED_BOX;
      units = 30;
      value = std::to_string(cfg.speed_wpm);
      if (value.size() < 2) value.insert(0, 1, ' ');
      break;
    case Setting::port:
      kind = BOX_PORT;
      box = PORT_BOX;
      units = 50;
      value = "LPT" + std::to_string(cfg.port_index + 1);
      break;
    default:
      kind = BOX_SOUND;
      box = SOUND_BOX;
      units = 50;
      value = std::string("Sound O") + (cfg.sound_on ? "n " : "ff");
      break;
  }
  const int box_x = X + box.dx, box_y = Y + box.dy;
  open_box(con, kind, box_x, box_y, run.popup_save);
  put_text(con, box_x + 1, box_y + 1, LIGHT_GREY, BLACK, value);
  // The pause reads only the timer, so nothing would show the box before it closes.
  present_now(con);
  pit_delay(*run.devices->clock, PeriodCount(pause_count(run, units)), PeriodTicks(TICKS_10MS));
  close_box(con, kind, box_x, box_y, run.popup_save);
}
