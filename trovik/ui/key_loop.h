// The keyer's life: start-up, the main window and the key loop that acts on every key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/devices/devices.h"
#include "trovik/keyer/keyer_config.h"
#include "trovik/keyer/network_keyer.h"
#include "trovik/morse/encode_message.h"
#include "trovik/morse/send_elements.h"
#include "trovik/ui/boxes.h"

constexpr uint8_t IDLE_KEY = 255;  // next_key found nothing waiting
constexpr int KEYBOARD_LINE = 11;
constexpr int MESSAGE_FIELD_WIDTH = 34;
constexpr int KEYBOARD_FIELD_WIDTH = 29;

// Everything one run of the keyer holds, owned by keyer_main and passed to every step.
struct KeyerRun {
  Console* con = nullptr;
  Devices* devices = nullptr;
  std::string config_path;
  KeyerConfig config;
  uint8_t origin_x = 2;  // the main window's top-left corner, absolute column and row
  uint8_t origin_y = 8;
  CursorPosition saved_cursor;
  uint8_t last_key = 0;
  uint8_t active_line = KEYBOARD_LINE;
  ElementBuffers element_buffers;
  TypeAheadBuffer type_ahead;
  std::string serial_text;
  SavedArea main_save, popup_save, help_save;
  int32_t last_beacon_time = 0;  // seconds of the day
  uint8_t beacon_poll_count = 0;
  NetworkKeyer* network = nullptr;  // set while trovik listens for a network client
  bool finished = false;    // Esc ran the exit sequence
  std::string save_error;   // why trovik.cfg could not be written, if it could not
};

enum class Setting { speed, port, sound };

// The program: start-up, the key loop until Esc, the exit sequence. Reads and writes
// trovik.cfg in `config_dir` ("" for the current directory). `start_note`, when given, is
// shown under the main window from the start. Returns the exit code.
int keyer_main(const std::vector<std::string>& args, Console& con, Devices& devices,
               const std::string& config_dir, NetworkKeyer* network = nullptr,
               const std::string& start_note = "");

// Start-up up to the first pass of the key loop: cursor, configuration, window position,
// the main window.
void start_keyer(KeyerRun& run, const std::vector<std::string>& args);
// The window corner from the command line: column then row, or only the row.
void parse_origin(const std::vector<std::string>& args, uint8_t& origin_x, uint8_t& origin_y);
// Opens the main window over the screen and fills it from the configuration.
void draw_main_window(KeyerRun& run);
// One pass of the key loop: show the keyboard line, take one key and act on it.
void key_loop_pass(KeyerRun& run);

// Encodes `text` and keys it out with the keyer's speed, port and sound. False when Esc (or
// a network abort) broke it off; the network queue is then dropped too.
bool send_text(KeyerRun& run, const std::string& text);
// The network request due next, taken from the queue, shown in the keyboard field and
// carried out.
void run_next_network_item(KeyerRun& run);
// The next key byte: from type_ahead first, then the keyboard; IDLE_KEY when none is
// waiting, after a beacon check and a short rest. `from_keyboard` tells where it came from.
uint8_t next_key(KeyerRun& run, bool* from_keyboard = nullptr);
void draw_serial(KeyerRun& run);
void draw_beacon_interval(KeyerRun& run);
// The small box that confirms a speed, port or sound change, held for a moment.
void show_setting(KeyerRun& run, Setting setting);
// The label of message n (1-10) or the keyboard line (11), marked or plain.
void draw_label(KeyerRun& run, int n, bool marked);

// Ctrl+N and Alt+B: a number typed at absolute (x, y) over `blanks` cleared cells, in light
// red on black. An empty or unreadable line keeps `value`.
void read_number_at(KeyerRun& run, int x, int y, int blanks, int16_t* value);

// The pause count for pit_delay: the factor times `units`, kept to 8 bits as the timer
// wait takes it.
uint8_t pause_count(const KeyerRun& run, int units);
