// Places in trovik's main window, as offsets from its top-left corner: a place at (dx, dy) is
// at column origin_x + dx, row origin_y + dy. The window itself is the BOX_MAIN box.
#pragma once

struct WindowOffset {
  int dx;
  int dy;
};

// Messages 1-4 on rows 1-4 and 9-10 on rows 6-7 start in the left column, 5-8 in the right.
constexpr int LEFT_MESSAGE_COLUMN = 5;
constexpr int RIGHT_MESSAGE_COLUMN = 43;
constexpr WindowOffset KEYBOARD_FIELD = {48, 6};
constexpr WindowOffset BEACON_INTERVAL_LABEL = {39, 8};  // "Beacon every: "
constexpr WindowOffset BEACON_INTERVAL_FIELD = {53, 8};
constexpr WindowOffset SERIAL_LABEL = {67, 8};  // "Prog: "
constexpr WindowOffset SERIAL_FIELD = {73, 8};
constexpr WindowOffset STATUS_LINE_START = {1, 9};  // it runs to the window's right border
// The boxes that show a changed setting for a moment, and the beacon's boxes.
constexpr WindowOffset SPEED_BOX = {73, 7};
constexpr WindowOffset PORT_BOX = {71, 7};
constexpr WindowOffset SOUND_BOX = {66, 7};
constexpr WindowOffset BEACON_SEND_BOX = {35, 4};
constexpr WindowOffset BEACON_EDIT_BOX = {1, 4};
constexpr WindowOffset BEACON_EDIT_FIELD = {9, 5};
