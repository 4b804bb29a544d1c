// Framed pop-up boxes that save the cells they cover and put them back when closed, so a
// box can lie over the main window and leave no trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/console.h"

// The seven box kinds; each has a fixed size, colours and text.
enum BoxKind : uint8_t {
  BOX_SPEED = 0,
  BOX_HOLD_ON = 1,
  BOX_MAIN = 2,
  BOX_PORT = 3,
  BOX_SOUND = 4,
  BOX_BEACON_EDIT = 5,
  BOX_BEACON_SEND = 6,
};
constexpr int BOX_KIND_COUNT = 7;

struct BoxDescriptor {
  int width;  // frame included
  int height;
  const char* text;  // the one text line at (2, 2); unused by the main window
};
extern const BoxDescriptor BOX_DESCRIPTORS[BOX_KIND_COUNT];

constexpr uint8_t BOX_ATTR = 0x1F;          // white on blue
constexpr uint8_t BEACON_SEND_ATTR = 0x4E;  // yellow on red

// The main window's eleven line labels: 1-10 the messages, 11 the keyboard line.
constexpr int LABEL_COUNT = 11;
struct LineLabel {
  const char* text;
  int column;  // inside the main window, frame corner at (1, 1)
  int row;
};
extern const LineLabel LINE_LABELS[LABEL_COUNT + 1];  // indexed 1..11

extern const std::string BLANKS_80;

constexpr const char* MAIN_TITLE = "[TROVIK v. 1.1.4]";

// The cells under a box, row by row. A slot holds at most one; empty when `cells` is.
struct SavedArea {
  int width = 0;
  int height = 0;
  std::vector<ScreenCell> cells;
};

// Saves the cells of the box at absolute (x, y) into `slot`, then draws the box. Leaves the
// whole screen as window and light grey on black. A box that would not fit the screen is
// neither saved nor drawn.
void open_box(Console& con, int kind, int x, int y, SavedArea& slot);
// Puts back what open_box saved at the same place and empties the slot.
void close_box(Console& con, int kind, int x, int y, SavedArea& slot);

// Saves and restores any rectangle, for the frames that are not boxes (help, exit screen).
void save_area(Console& con, int x, int y, int width, int height, SavedArea& slot);
void restore_area(Console& con, int x, int y, SavedArea& slot);

// Whole screen as window, light grey on black: where every box and screen leaves the console.
void reset_console(Console& con);

// Writes every byte of `text` as its glyph, control bytes included (a message read from a
// file may hold a BEL or a backspace), moving right; never wraps or scrolls.
void write_glyphs(Console& con, const std::string& text);
// Sets the current colours: background 0-7, foreground 0-15.
void set_colours(Console& con, int background, int foreground);
