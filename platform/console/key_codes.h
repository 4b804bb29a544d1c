// The PC key codes read_key delivers: an ordinary key is its character code, an extended key
// is 0 followed by one of the scan codes below. Only the keys the programs act on are named.
#pragma once

#include <cstdint>

constexpr uint8_t KEY_CTRL_B = 2;
constexpr uint8_t KEY_BACKSPACE = 8;
constexpr uint8_t KEY_TAB = 9;
constexpr uint8_t KEY_ENTER = 13;
constexpr uint8_t KEY_CTRL_N = 14;
constexpr uint8_t KEY_CTRL_P = 16;
constexpr uint8_t KEY_CTRL_S = 19;
constexpr uint8_t KEY_ESC = 27;

constexpr uint8_t SCAN_ALT_T = 20;
constexpr uint8_t SCAN_ALT_H = 35;
constexpr uint8_t SCAN_ALT_B = 48;
constexpr uint8_t SCAN_ALT_N = 49;
constexpr uint8_t SCAN_F1 = 59;  // F1..F10 are 59..68
constexpr uint8_t SCAN_F10 = 68;
constexpr uint8_t SCAN_HOME = 71;
constexpr uint8_t SCAN_UP = 72;
constexpr uint8_t SCAN_LEFT = 75;
constexpr uint8_t SCAN_RIGHT = 77;
constexpr uint8_t SCAN_END = 79;
constexpr uint8_t SCAN_DOWN = 80;
constexpr uint8_t SCAN_DEL = 83;
constexpr uint8_t SCAN_SHIFT_F1 = 84;  // Shift+F1..F10 are 84..93
constexpr uint8_t SCAN_SHIFT_F10 = 93;
constexpr uint8_t SCAN_ALT_F1 = 104;  // Alt+F1..F10 are 104..113
