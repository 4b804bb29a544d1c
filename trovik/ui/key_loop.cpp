#include "trovik/ui/key_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/base/parse_decimal.h"
#include "platform/console/console_backend.h"
#include "platform/console/key_codes.h"
#include "trovik/morse/element_timing.h"
#include "trovik/ui/beacon.h"
#include "trovik/ui/calibration_screen.h"
#include "trovik/ui/exit_screens.h"
#include "trovik/ui/line_editor.h"
#include "trovik/ui/start_note.h"
#include "trovik/ui/window_layout.h"

namespace {

constexpr int MAX_SPEED_WPM = 55;
constexpr int MIN_SPEED_WPM = 5;

// 29 + 2 arrows + 44 = 75 characters; one more blank follows in the same colours.
const std::string STATUS_LINE = std::string(" Fn=Send Msg. Sh+Fn=Ch. Msg. ") + "\x18\x19" +
                                "=Ch. Speed ^P=Ch. LPT ^S=Sound    Alt+H=Help";

uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// Absolute screen position; every step of the loop keeps the whole screen as window.
void put(Console& con, int x, int y, int background, int foreground, const std::string& text) {
  goto_xy(con, x, y);
  set_colours(con, background, foreground);
  write_text(con, text);
}

// Signed decimal with leading blanks; anything else, or a number beyond 32 bits, is 0.
int32_t argument_value(const std::string& s) {
  int64_t value = 0;
  parse_decimal(s, DecimalFormat{}, &value);
  return static_cast<int32_t>(value);
}

// Field and label positions of message n (1-10), absolute.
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

void send_message(KeyerRun& run, int n) {
  run.active_line = static_cast<uint8_t>(n);
  draw_label(run, n, true);
  send_text(run, run.config.messages[n]);
  draw_label(run, n, false);
  draw_serial(run);
  set_colours(*run.con, BLUE, WHITE);
}

void edit_message(KeyerRun& run, int n) {
  run.active_line = static_cast<uint8_t>(n);
  draw_label(run, n, true);
  int x, y;
  message_place(run, n, &x, &y);
  run.last_key = edit_line(*run.con, run.config.messages[n], x, y, MESSAGE_FIELD_WIDTH);
  draw_label(run, n, false);
}

void act_on_extended_key(KeyerRun& run, uint8_t scan) {
  KeyerConfig& cfg = run.config;
  if (scan >= SCAN_F1 && scan <= SCAN_F10) {
    send_message(run, scan - SCAN_F1 + 1);
  } else if (scan >= SCAN_SHIFT_F1 && scan <= SCAN_SHIFT_F10) {
    edit_message(run, scan - SCAN_SHIFT_F1 + 1);
  } else if (scan == SCAN_UP) {
    // A speed above 55 can come only from a hand-edited file; Up brings it into range
    // instead of wrapping 255 to 0.
    cfg.speed_wpm = static_cast<uint8_t>(std::min(cfg.speed_wpm + 1, MAX_SPEED_WPM));
    show_setting(run, Setting::speed);
  } else if (scan == SCAN_DOWN) {
    cfg.speed_wpm = static_cast<uint8_t>(std::max(cfg.speed_wpm - 1, MIN_SPEED_WPM));
    show_setting(run, Setting::speed);
  } else if (scan == SCAN_ALT_N) {
    cfg.serial_number = 0;
    draw_serial(run);
  } else if (scan == SCAN_ALT_T) {
    cfg.t_for_zero = !cfg.t_for_zero;
  } else if (scan == SCAN_ALT_B) {
    enter_beacon_interval(run);
  } else if (scan == SCAN_ALT_H) {
    show_help(run);
  }
}

void act_on_key(KeyerRun& run, uint8_t key) {
  KeyerConfig& cfg = run.config;
  int X = run.origin_x, Y = run.origin_y;
  switch (key) {
    case KEY_CTRL_B:
      edit_beacon(run);
      return;
    case KEY_TAB:
      send_beacon(run);
      return;
    case KEY_CTRL_N:
      read_number_at(run, X + SERIAL_FIELD.dx, Y + SERIAL_FIELD.dy, 4, &cfg.serial_number);
      draw_serial(run);
      return;
    case KEY_CTRL_P:
      cfg.port_index = static_cast<uint8_t>((cfg.port_index + 1) % 3);
      show_setting(run, Setting::port);
      return;
    case KEY_CTRL_S:
      cfg.sound_on = !cfg.sound_on;
      show_setting(run, Setting::sound);
      return;
    case KEY_ESC:
      run_exit_sequence(run);
      return;
    case '*':
    case '>':
      send_text(run, std::string(1, static_cast<char>(key)));
      draw_serial(run);
      return;
    case '+':  // speed marks inside messages; typed alone they mean nothing
    case '-':
      return;
    default:
      break;
  }
  if ((key >= 32 && key <= 90) || (key >= 'a' && key <= 'z'))
    send_text(run, std::string(1, static_cast<char>(upper(key))));
}

}  // namespace

uint8_t pause_count(const KeyerRun& run, int units) {
  return static_cast<uint8_t>((run.config.calibration_factor * units) & 0xFF);
}

// The echo of a long line would run
// over the window and past it, so the screen is put back afterwards; the caller redraws the
// value. An empty or unreadable line keeps `value`: a slip must not wipe a serial number.
void read_number_at(KeyerRun& run, int x, int y, int blanks, int16_t* value) {
  Console& con = *run.con;
  put(con, x, y, BLACK, LIGHT_RED, BLANKS_80.substr(0, static_cast<size_t>(blanks)));
  goto_xy(con, x, y);
  SavedArea screen;
  save_area(con, 1, 1, SCREEN_COLS, SCREEN_ROWS, screen);
  reset_console(con);
  set_colours(con, BLACK, LIGHT_RED);
  goto_xy(con, x, y);
  bool ok = false;
  int16_t typed = read_number_line(con, &ok);
  if (ok) *value = typed;
  restore_area(con, 1, 1, screen);
  reset_console(con);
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
    put(*run.con, x, y, LIGHT_GREY, BLACK, label.text);
  else
    put(*run.con, x, y, BLUE, WHITE, label.text);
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
  put(con, run.origin_x + SERIAL_LABEL.dx, run.origin_y + SERIAL_LABEL.dy, BLACK, LIGHT_GREY, "Prog: ");
  run.serial_text = format_serial(run.config.serial_number);
  std::string shown = "  " + run.serial_text;
  set_colours(con, BLACK, LIGHT_RED);
  write_text(con, shown.substr(shown.size() - 4));
}

void draw_beacon_interval(KeyerRun& run) {
  Console& con = *run.con;
  put(con, run.origin_x + BEACON_INTERVAL_LABEL.dx, run.origin_y + BEACON_INTERVAL_LABEL.dy, BLACK, LIGHT_GREY,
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
  put(con, box_x + 1, box_y + 1, LIGHT_GREY, BLACK, value);
  // The pause reads only the timer, so nothing would show the box before it closes.
  present_now(con);
  pit_delay(*run.devices->clock, PeriodCount(pause_count(run, units)), PeriodTicks(TICKS_10MS));
  close_box(con, kind, box_x, box_y, run.popup_save);
}

bool send_text(KeyerRun& run, const std::string& text) {
  KeyerConfig& cfg = run.config;
  encode_message(text, run.element_buffers, cfg.serial_number, run.serial_text, cfg.t_for_zero);
  // While listening, the network is polled with the keyboard in every send, typed or not.
  SendOptions options;
  if (run.network != nullptr) options = network_poll_options(*run.network, run.type_ahead);
  bool completed = send_elements(run.element_buffers, Wpm(cfg.speed_wpm), CalibrationFactor(cfg.calibration_factor),
                                 PortBase(PORT_BASES[std::min<int>(cfg.port_index, 2)]), run.type_ahead,
                                 cfg.sound_on, *run.con, *run.devices, options);
  if (!completed && run.network != nullptr) break_network_replies(*run.network);
  return completed;
}

void run_next_network_item(KeyerRun& run) {
  NetworkKeyer& net = *run.network;
  NetworkItem item = std::move(net.queue.front());
  net.queue.pop_front();
  // Its text is in the keyboard field already (this pass showed the queue), and stays there
  // while it is keyed, as a typed key does.
  run.last_key = ' ';  // the next pass marks the keyboard line, as after a typed key
  run_network_item(net, item, run.config, run.type_ahead, *run.con, *run.devices);
}

uint8_t next_key(KeyerRun& run, bool* from_keyboard) {
  if (from_keyboard != nullptr) *from_keyboard = false;
  TypeAheadBuffer& ahead = run.type_ahead;
  if (ahead.count > 0) {
    uint8_t first = ahead.bytes[0];
    std::copy(ahead.bytes + 1, ahead.bytes + ahead.count, ahead.bytes);
    --ahead.count;
    if (run.network != nullptr) ++run.network->keys_taken;
    return first;
  }
  if (key_pressed(*run.con)) {
    if (from_keyboard != nullptr) *from_keyboard = true;
    return read_key(*run.con);
  }
  check_beacon(run);
  // Rest instead of spinning, until a key comes or the beacon may be due: a key, a resize or
  // a signal ends the rest at once. A listening keyer rests on the socket instead, so a
  // request ends it at once and a key within 4 ms.
  if (run.type_ahead.count == 0) {
    if (run.network != nullptr && run.network->listener.is_open())
      run.network->listener.wait(4);
    else
      wait_for_key(*run.con, beacon_rest_ms(run));
  }
  return IDLE_KEY;
}

void key_loop_pass(KeyerRun& run) {
  Console& con = *run.con;
  const int field_x = run.origin_x + KEYBOARD_FIELD.dx, field_y = run.origin_y + KEYBOARD_FIELD.dy;
  run.active_line = KEYBOARD_LINE;
  if (run.last_key != IDLE_KEY) draw_label(run, KEYBOARD_LINE, true);
  const std::string field_blanks = BLANKS_80.substr(0, KEYBOARD_FIELD_WIDTH);
  put(con, field_x, field_y, CYAN, BLACK, field_blanks);
  goto_xy(con, field_x, field_y);
  if (run.network != nullptr) poll_network(*run.network, run.type_ahead.count);
  // Keys typed during a send wait here until the loop works them off, one per pass; network
  // texts waiting between them show in their place, the whole cut to the field.
  int shown = 0;
  auto show = [&](uint8_t b) {
    if (shown >= KEYBOARD_FIELD_WIDTH) return;
    write_char(con, upper(b));
    ++shown;
  };
  size_t next_item = 0;
  auto show_network_texts_before = [&](uint64_t key_index) {
    if (run.network == nullptr) return;
    const std::deque<NetworkItem>& queue = run.network->queue;
    for (; next_item < queue.size() && queue[next_item].keys_before <= key_index; ++next_item) {
      if (queue[next_item].request.kind != RequestKind::text) continue;
      for (char c : queue[next_item].request.text)
        if (static_cast<uint8_t>(c) >= 32) show(static_cast<uint8_t>(c));
    }
  };
  const TypeAheadBuffer& ahead = run.type_ahead;
  const uint64_t taken = run.network != nullptr ? run.network->keys_taken : 0;
  for (int i = 0; i < ahead.count; ++i) {
    show_network_texts_before(taken + static_cast<uint64_t>(i));
    uint8_t b = ahead.bytes[i];
    if (b == 0) {
      ++i;  // the scan code of an extended key
      continue;
    }
    if (b < 32) continue;
    show(b);
  }
  show_network_texts_before(UINT64_MAX);
  goto_xy(con, field_x + std::min(shown, KEYBOARD_FIELD_WIDTH - 1), field_y);
  if (run.network != nullptr && network_item_due(*run.network)) {
    run_next_network_item(run);
    return;
  }
  bool from_keyboard = false;
  run.last_key = next_key(run, &from_keyboard);
  if (from_keyboard && run.last_key >= 32 && run.last_key <= 254) {
    set_colours(con, CYAN, BLACK);
    write_char(con, upper(run.last_key));
  }
  if (run.last_key < 32) {
    draw_label(run, KEYBOARD_LINE, false);
    put(con, field_x, field_y, BLUE, WHITE, field_blanks);
    goto_xy(con, field_x, field_y);
  }
  if (run.last_key == 0) {
    run.last_key = next_key(run);
    if (run.last_key != IDLE_KEY) act_on_extended_key(run, run.last_key);
  } else if (run.last_key != IDLE_KEY) {
    act_on_key(run, run.last_key);
  }
}

void start_keyer(KeyerRun& run, const std::vector<std::string>& args) {
  Console& con = *run.con;
  run.saved_cursor = get_cursor_position(con);
  load_config(run.config, run.config_path,
              [&run] { return run_calibration(*run.con, *run.devices->clock, run.main_save); });
  // From here a signal can save what the user has: the configuration is complete.
  con.on_exit_signal = [&run](int signal_number) {
    leave_on_signal(run);
    std::exit(128 + signal_number);
  };
  run.last_beacon_time = seconds_of_day(*run.devices->clock);
  run.type_ahead.count = 0;
  if (run.network != nullptr) init_network_settings(*run.network, run.config);
  parse_origin(args, run.origin_x, run.origin_y);
  draw_main_window(run);
  while (key_pressed(con)) read_key(con);
  run.last_key = 0;
}

int keyer_main(const std::vector<std::string>& args, Console& con, Devices& devices,
               const std::string& config_dir, NetworkKeyer* network, const std::string& start_note) {
  KeyerRun run;
  run.con = &con;
  run.devices = &devices;
  run.network = network;
  run.config_path = config_dir.empty() ? CONFIG_FILE_NAME : config_dir + "/" + CONFIG_FILE_NAME;
  start_keyer(run, args);
  show_start_note(con, run.origin_x, run.origin_y, start_note);
  while (!run.finished) key_loop_pass(run);
  con.on_exit_signal = nullptr;
  present_now(con);
  if (con.backend != nullptr) con.backend->restore();
  if (!run.save_error.empty()) std::fprintf(stderr, "trovik: %s\n", run.save_error.c_str());
  return 0;
}
