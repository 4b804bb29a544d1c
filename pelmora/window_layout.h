// Places in pelmora's 48x14 window, column before row, counted from its top-left corner.
#pragma once

struct WindowPlace {
  int x;
  int y;
};

constexpr WindowPlace TITLE_PLACE = {8, 2};       // "Pelmora (Light) v. 1.2.0"
constexpr WindowPlace SUBTITLE_PLACE = {19, 3};   // "for Skelda"
constexpr WindowPlace PROGRESS_BAR_PLACE = {3, 5};
constexpr WindowPlace INPUT_LOG_PLACE = {2, 6};   // "INPUT LOG:  " n " QSO"
constexpr WindowPlace FILES_CREATED_PLACE = {31, 6};
constexpr WindowPlace PRESS_ANY_KEY_PLACE = {35, 14};
// On the whole screen, where the cursor waits for the last key.
constexpr WindowPlace END_CURSOR_PLACE = {1, 21};
