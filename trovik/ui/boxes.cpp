#include "trovik/ui/boxes.h"

const BoxDescriptor BOX_DESCRIPTORS[BOX_KIND_COUNT] = {
    {4, 3, "  "},
    {16, 3, "Please hold on"},
    {78, 11, ""},
    {6, 3, "LPT "},
    {11, 3, "Sound O  "},
    {76, 3, "Beacon:"},
    {10, 3, " BEACON "},
};

const LineLabel LINE_LABELS[LABEL_COUNT + 1] = {
    {"", 0, 0},
    {" 1:", 2, 2},  {" 2:", 2, 3},  {" 3:", 2, 4},  {" 4:", 2, 5},
    {" 5:", 40, 2}, {" 6:", 40, 3}, {" 7:", 40, 4}, {" 8:", 40, 5},
    {" 9:", 2, 7},  {"10:", 2, 8},  {"Keyboard:", 40, 7},
};

const std::string BLANKS_80(80, ' ');

namespace {

bool fits(int x, int y, int width, int height) {
  return x >= 1 && y >= 1 && x + width - 1 <= SCREEN_COLS && y + height - 1 <= SCREEN_ROWS;
}

void set_box_colours(Console& con, int kind) {
  if (kind == BOX_BEACON_SEND) {
    set_background(con, RED);
    set_foreground(con, YELLOW);
  } else {
    set_background(con, BLUE);
    set_foreground(con, WHITE);
  }
}

}  // namespace

void reset_console(Console& con) {
  set_window(con, 1, 1, SCREEN_COLS, SCREEN_ROWS);
  set_background(con, BLACK);
  set_foreground(con, LIGHT_GREY);
}

void save_area(Console& con, int x, int y, int width, int height, SavedArea& slot) {
  slot = SavedArea{};
  if (!fits(x, y, width, height)) return;
  set_window(con, x, y, x + width - 1, y + height - 1);
  slot.width = width;
  slot.height = height;
  slot.cells.reserve(static_cast<size_t>(width) * height);
  for (int r = 1; r <= height; ++r)
    for (int c = 1; c <= width; ++c) {
      goto_xy(con, c, r);
      slot.cells.push_back(read_cell(con));
    }
}

void restore_area(Console& con, int x, int y, SavedArea& slot) {
  if (!slot.cells.empty() && fits(x, y, slot.width, slot.height)) {
    set_window(con, x, y, x + slot.width - 1, y + slot.height - 1);
    for (int r = 1; r <= slot.height; ++r)
      for (int c = 1; c <= slot.width; ++c) {
        goto_xy(con, c, r);
        const ScreenCell& cell = slot.cells[static_cast<size_t>((r - 1) * slot.width + (c - 1))];
        write_cell(con, cell.ch, cell.attr);
      }
  }
  slot = SavedArea{};
}

void open_box(Console& con, int kind, int x, int y, SavedArea& slot) {
  if (kind < 0 || kind >= BOX_KIND_COUNT) return;
  const BoxDescriptor& box = BOX_DESCRIPTORS[kind];
  int w = box.width, h = box.height;
  save_area(con, x, y, w, h, slot);
  if (slot.cells.empty()) {
    reset_console(con);
    return;
  }
  // save_area left the box as the window; everything below is window-relative.
  set_box_colours(con, kind);
  goto_xy(con, 1, 1);
  write_char(con, 218);
  write_text(con, std::string(static_cast<size_t>(w - 2), '\xC4'));
  write_char(con, 191);
  for (int r = 2; r <= h - 1; ++r) {
    set_box_colours(con, kind);
    goto_xy(con, 1, r);
    write_char(con, 179);
    write_text(con, BLANKS_80.substr(0, static_cast<size_t>(w - 2)));
    write_char(con, 179);
  }
  set_box_colours(con, kind);
  goto_xy(con, 1, h);
  write_char(con, 192);
  write_text(con, std::string(static_cast<size_t>(w - 2), '\xC4'));
  // write_char in the window's last cell would scroll the whole box up one row.
  write_cell(con, 217, kind == BOX_BEACON_SEND ? BEACON_SEND_ATTR : BOX_ATTR);
  if (kind == BOX_MAIN) {
    goto_xy(con, 31, 1);
    write_text(con, MAIN_TITLE);
  }
  set_box_colours(con, kind);
  if (kind == BOX_MAIN) {
    for (int n = 1; n <= LABEL_COUNT; ++n) {
      goto_xy(con, LINE_LABELS[n].column, LINE_LABELS[n].row);
      write_text(con, LINE_LABELS[n].text);
    }
  } else {
    goto_xy(con, 2, 2);
    write_text(con, box.text);
  }
  reset_console(con);
}

void close_box(Console& con, int kind, int x, int y, SavedArea& slot) {
  if (kind >= 0 && kind < BOX_KIND_COUNT) restore_area(con, x, y, slot);
  slot = SavedArea{};
  reset_console(con);
}

void write_glyphs(Console& con, const std::string& text) {
  for (char ch : text) {
    write_cell(con, static_cast<uint8_t>(ch), con.attr);
    goto_xy(con, where_x(con) + 1, where_y(con));
  }
}

void set_colours(Console& con, int background, int foreground) {
  set_background(con, background);
  set_foreground(con, foreground);
}
