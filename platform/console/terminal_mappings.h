// What the terminal backend shows for the PC's screen, as pure functions it and its tests
// share: PC colours to curses pairs, glyphs for terminals without UTF-8, the note for a
// terminal smaller than 80x25.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The curses colour number (COLOR_BLACK 0 ... COLOR_WHITE 7) of PC colour 0-7: bits 0 and 2
// swap, since the PC counts blue-green-red and curses red-green-blue.
int pc_to_curses_color(int pc_color);

// sixteen: 16 or more colours, a pair for each of the 128 attributes.
// eight: bright foregrounds as A_BOLD, 64 pairs, pair 0 being PC attribute 0x07.
// none: no colour at all, bright as bold and a light background (green, cyan, light grey) as
// reverse video, so what the PC marks with a light field differs from a blue window.
enum class ColorScheme { sixteen, eight, none };

ColorScheme choose_color_scheme(bool has_colors, int colors, int color_pairs);

// How one PC attribute is shown. The blink bit (0x80) is not shown.
struct CellColor {
  int pair = 0;        // the curses colour pair
  int fg = 7, bg = 0;  // the pair's curses colours, for init_pair
  bool bold = false;
  bool reverse = false;
};
CellColor cell_color(uint8_t attr, ColorScheme scheme);

// What a terminal without UTF-8 shows for a PC byte: a line-drawing character by its VT100
// name (`acs` true: 'l' is the upper-left corner, 'q' the horizontal line, as in ACS_MAP),
// or a plain ASCII character, '?' when there is no likeness. Double lines become single.
struct FallbackGlyph {
  bool acs = false;
  char ch = '?';
};
FallbackGlyph fallback_glyph(uint8_t b);

// The note shown over the bottom rows when the terminal is smaller than 80x25 (none when not):
// one or two rows, each exactly `cols` wide, shortened and wrapped to fit down to 20x3.
std::vector<std::string> small_terminal_note(int lines, int cols);
