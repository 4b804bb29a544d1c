// One run of the keyer: the state the key loop and every screen share. The screens include
// this, never the loop that owns it.
#pragma once

#include <cstdint>
#include <string>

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

// The pause count for pit_delay: the factor times `units`, kept to 8 bits as the timer
// wait takes it.
inline uint8_t pause_count(const KeyerRun& run, int units) {
  return static_cast<uint8_t>((run.config.calibration_factor * units) & 0xFF);
}
