#include "trovik/ui/exit_screens.h"

#include <cstdio>

#include "platform/console/console_backend.h"
#include "trovik/morse/element_timing.h"
#include "trovik/ui/boxes.h"

namespace {

std::string padded(const std::string& text) {
  std::string s = text;
  s.resize(HELP_LINE_WIDTH, ' ');
  return s;
}

// Left text from character 1, right text from character 39.
std::string two_columns(const std::string& left, const std::string& right) {
  std::string s = left;
  s.resize(38, ' ');
  return padded(s + right);
}

std::string centred(const std::string& text) {
  size_t left = (HELP_LINE_WIDTH - text.size()) / 2;
  return padded(std::string(left, ' ') + text);
}

void discard_keys(Console& con) {
  while (key_pressed(con)) read_key(con);
}

}  // namespace

const std::string HELP_LINES[HELP_LINE_COUNT] = {
    padded("Every +/- in message increase/decrease CW speed (3 word per minute)"),
    two_columns("Every > in msg increase & send num.", "\x18 Arrow = Increase CW Speed"),
    two_columns("Every * in msg resend num.", "\x19 Arrow = Decrease CW Speed"),
    two_columns("Ctrl+B = Edit Beacon message", "Alt+B = Set Beacon time [s] (0 = off)"),
    two_columns("Ctrl+N = Edit progressive num", "Alt+N = Reset progressive num"),
    two_columns("Ctrl+P = Change LPT Port (for TX)", "Alt+T = Change 0 with T in num."),
    two_columns("Ctrl+S = Set Sound Speaker On/Off", "Tab = Send beacon"),
    two_columns("Fn = Send Message \"n\"", "Shift + Fn = Edit Message \"n\""),
    padded("NB.: Don't use same LPT for CW & Print simultanously, will go in conflict"),
};

const std::string ABOUT_LINES[HELP_LINE_COUNT] = {
    centred("TROVIK  -  CW keyer program  -  ver. 1.1.4"),
    padded(""),
    centred("Ten stored messages, a beacon and typed text sent in Morse code"),
    centred("on a parallel port control line, with a 750 Hz side tone."),
    padded(""),
    padded(""),
    padded(""),
    centred("Contest serial numbers, speed marks and type-ahead."),
    centred("trovik.cfg keeps the messages and settings for the next run."),
};

void show_help(KeyerRun& run) {
  Console& con = *run.con;
  // The help frame covers the main window exactly.
  int X = run.origin_x, Y = run.origin_y;
  const BoxDescriptor& window = BOX_DESCRIPTORS[BOX_MAIN];
  save_area(con, X, Y, window.width, window.height, run.help_save);
  set_window(con, X, Y, X + window.width - 1, Y + window.height - 1);
  set_colours(con, CYAN, BLACK);
  goto_xy(con, 1, 1);
  write_char(con, 201);
  write_text(con, std::string(31, '\xCD'));
  write_text(con, "[TROVIK Help]");
  write_text(con, std::string(32, '\xCD'));
  write_char(con, 187);
  // Each line is exactly the window's width, so the next one starts on the following row.
  for (const std::string& line : HELP_LINES) {
    write_char(con, 186);
    write_text(con, line);
    write_char(con, 186);
  }
  write_char(con, 200);
  write_text(con, std::string(61, '\xCD'));
  write_text(con, "[Press any key]");
  write_cell(con, 188, 0x30);
  run.last_key = read_key(con);
  if (run.last_key == 0) run.last_key = read_key(con);
  restore_area(con, X, Y, run.help_save);
  reset_console(con);
}

void show_exit_screen(KeyerRun& run, int x, int y, int width, int height) {
  Console& con = *run.con;
  int top = y + height - 1 > SCREEN_ROWS ? SCREEN_ROWS + 1 - height : y;
  set_window(con, x, top, x + width - 1, top + height - 1);
  set_colours(con, BLACK, WHITE);
  goto_xy(con, 1, 1);
  const std::string rule(static_cast<size_t>(width - 2), '\xC4');
  write_char(con, 218);
  write_text(con, rule);
  write_char(con, 191);
  for (int r = 2; r <= height - 1; ++r) {
    write_char(con, 179);
    std::string line = r - 2 < HELP_LINE_COUNT ? ABOUT_LINES[r - 2] : std::string();
    line.resize(static_cast<size_t>(width - 2), ' ');
    write_text(con, line);
    write_char(con, 179);
  }
  write_char(con, 192);
  write_text(con, rule);
  write_cell(con, 217, 0x0F);
  present_now(con);  // at once, not after the first wait's key look
  for (int i = 0; i < 25; ++i) {
    pit_delay(*run.devices->clock, PeriodCount(pause_count(run, 10)), PeriodTicks(TICKS_10MS));
    if (key_pressed(con)) break;
  }
  if (key_pressed(con)) run.last_key = read_key(con);
  // The saved cells go back where the main window was opened.
  restore_area(con, x, y, run.main_save);
  reset_console(con);
}

void run_exit_sequence(KeyerRun& run) {
  Console& con = *run.con;
  set_colours(con, BLACK, LIGHT_GREY);
  // A failed save is reported once the terminal is back; the keyer still ends normally.
  if (save_config(run.config, run.config_path, &run.save_error)) run.save_error.clear();
  discard_keys(con);
  show_exit_screen(run, run.origin_x, run.origin_y, BOX_DESCRIPTORS[BOX_MAIN].width, BOX_DESCRIPTORS[BOX_MAIN].height);
  discard_keys(con);
  set_cursor_position(con, run.saved_cursor.row, run.saved_cursor.col);
  run.finished = true;
}

void leave_on_signal(KeyerRun& run) {
  Devices& dev = *run.devices;
  if (dev.key_line != nullptr)
    dev.key_line->write_port_control(PORT_BASES[run.config.port_index % 3], CONTROL_RELEASE);
  if (dev.tone != nullptr) dev.tone->stop_tone();
  std::string error;
  bool saved = save_config(run.config, run.config_path, &error);
  if (run.con->backend != nullptr) run.con->backend->restore();
  if (!saved) std::fprintf(stderr, "trovik: %s\n", error.c_str());
}
