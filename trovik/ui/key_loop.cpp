#include "trovik/ui/key_loop.h"

#include <algorithm>

#include "platform/console/key_codes.h"
#include "trovik/ui/beacon.h"
#include "trovik/ui/exit_screen.h"
#include "trovik/ui/help_screen.h"
#include "trovik/ui/line_editor.h"
#include "trovik/ui/main_window.h"
#include "trovik/ui/number_entry.h"
#include "trovik/ui/send_text.h"
#include "trovik/ui/window_layout.h"
#include "trovik/keyer/winkeyer_keyer.h"

namespace {

uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

constexpr int MAX_SPEED_WPM = 55;
constexpr int MIN_SPEED_WPM = 5;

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
    if (run.network != nullptr && (run.network->listener.is_open() || run.network->winkeyer != nullptr))
      wait_for_clients(*run.network, 4);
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
  put_text(con, field_x, field_y, CYAN, BLACK, field_blanks);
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
  if (run.network != nullptr && run.network->winkeyer != nullptr && winkeyer_due(*run.network->winkeyer)) {
    run_winkeyer(*run.network, *run.network->winkeyer, run.config, run.type_ahead, *run.con, *run.devices);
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
    put_text(con, field_x, field_y, BLUE, WHITE, field_blanks);
    goto_xy(con, field_x, field_y);
  }
  if (run.last_key == 0) {
    run.last_key = next_key(run);
    if (run.last_key != IDLE_KEY) act_on_extended_key(run, run.last_key);
  } else if (run.last_key != IDLE_KEY) {
    act_on_key(run, run.last_key);
  }
}

