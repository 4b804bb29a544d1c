#include "trovik/ui/exit_screen.h"

#include <cstdio>

#include "platform/console/console_backend.h"
#include "trovik/morse/element_timing.h"
#include "trovik/ui/boxes.h"

namespace {

void discard_keys(Console& con) {
  while (key_pressed(con)) read_key(con);
}

}  // namespace

const std::string ABOUT_LINES[HELP_LINE_COUNT] = {
    centred_help_line("TROVIK  -  CW keyer program  -  ver. 1.1.4"),
    help_line(""),
    centred_help_line("Ten stored messages, a beacon and typed text sent in Morse code"),
    centred_help_line("on a parallel port control line, with a 750 Hz side tone."),
    help_line(""),
    help_line(""),
    help_line(""),
    centred_help_line("Contest serial numbers, speed marks and type-ahead."),
    centred_help_line("trovik.cfg keeps the messages and settings for the next run."),
};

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
  // Leaving lets go of everything at once: a PTT a network client still holds, on any port,
  // must not stay on through the save and the closing screen.
  if (run.devices->key_line != nullptr) run.devices->key_line->release_all();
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
  if (dev.key_line != nullptr) {
    dev.key_line->write_port_control(PORT_BASES[run.config.port_index % 3], CONTROL_RELEASE);
    dev.key_line->release_all();  // and whatever another port still holds
  }
  if (dev.tone != nullptr) dev.tone->stop_tone();
  std::string error;
  bool saved = save_config(run.config, run.config_path, &error);
  if (run.con->backend != nullptr) run.con->backend->restore();
  if (!saved) std::fprintf(stderr, "trovik: %s\n", error.c_str());
}
