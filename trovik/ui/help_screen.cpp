/*
 * Builds the help text once at start and shows it as a frame over the main window. The line
 * helpers give each row the same inner width, which show_help needs because it writes the frame as
 * one run of characters that wraps at the window's edge.
 */
#include "trovik/ui/help_screen.h"

#include "trovik/ui/boxes.h"

namespace {

// Left text from character 1, right text from character 39.
std::string two_columns(const std::string& left, const std::string& right) {
  // "Every * in msg resend num." has 26 characters and gains 12 blanks; a text over 38 would be
  // cut.
  std::string s = left;
  s.resize(38, ' ');
  return help_line(s + right);
}

}  // namespace

std::string help_line(const std::string& text) {
  std::string s = text;
  // Cuts as well as fills, so a line that is too long loses its end rather than breaking the
  // frame.
  s.resize(HELP_LINE_WIDTH, ' ');
  return s;
}

std::string centred_help_line(const std::string& text) {
  // An odd remainder leaves the extra blank on the right. Texts must fit in HELP_LINE_WIDTH, as
  // the unsigned subtraction would wrap.
  size_t left = (HELP_LINE_WIDTH - text.size()) / 2;
  return help_line(std::string(left, ' ') + text);
}

const std::string HELP_LINES[HELP_LINE_COUNT] = {
    help_line("Every +/- in message increase/decrease CW speed (3 word per minute)"),
    two_columns("Every > in msg increase & send num.", "\x18 Arrow = Increase CW Speed"),
    two_columns("Every * in msg resend num.", "\x19 Arrow = Decrease CW Speed"),
    two_columns("Ctrl+B = Edit Beacon message", "Alt+B = Set Beacon time [s] (0 = off)"),
    two_columns("Ctrl+N = Edit progressive num", "Alt+N = Reset progressive num"),
    two_columns("Ctrl+P = Change LPT Port (for TX)", "Alt+T = Change 0 with T in num."),
    two_columns("Ctrl+S = Set Sound Speaker On/Off", "Tab = Send beacon"),
    two_columns("Fn = Send Message \"n\"", "Shift + Fn = Edit Message \"n\""),
    help_line("NB.: Don't use same LPT for CW & Print simultanously, will go in conflict"),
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
  // 0x30 is black on cyan, the same colours as the rest of the frame.
  write_cell(con, 188, 0x30);
  run.last_key = read_key(con);
  // Leaves the scan code in run.last_key and nothing of the key in the queue, so closing the help
  // with F1 does not also act as F1.
  if (run.last_key == 0) run.last_key = read_key(con);
  restore_area(con, X, Y, run.help_save);
  reset_console(con);
}
