// The 80x25 cells the console draws into and a backend shows.
#pragma once

#include <cstdint>

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;

// One character byte (code page 437) and its attribute (background * 16 + foreground).
struct ScreenCell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const ScreenCell&) const = default;
};

struct Screen {
  ScreenCell cells[SCREEN_ROWS][SCREEN_COLS];  // [row][column], both 0-based
};
