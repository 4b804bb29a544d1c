#include "platform/console/terminal_mappings.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/console/screen.h"

int pc_to_curses_color(int pc_color) {
  int c = pc_color & 7;
  return (c & 2) | ((c & 1) << 2) | ((c & 4) >> 2);
}

ColorScheme choose_color_scheme(bool has_colors, int colors, int color_pairs) {
  if (!has_colors) return ColorScheme::none;
  if (colors >= 16 && color_pairs >= 129) return ColorScheme::sixteen;
  if (colors >= 8 && color_pairs >= 64) return ColorScheme::eight;
  return ColorScheme::none;
}

CellColor cell_color(uint8_t attr, ColorScheme scheme) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  CellColor c;
  switch (scheme) {
    case ColorScheme::sixteen:
      c.pair = 1 + bg * 16 + fg;
      c.fg = pc_to_curses_color(fg) + (fg & 8);
      c.bg = pc_to_curses_color(bg);
      break;
    case ColorScheme::eight:
      // Numbered so that white on black, the fixed pair 0, is the PC's 0x07.
      c.pair = bg * 8 + (7 - (fg & 7));
      c.fg = pc_to_curses_color(fg);
      c.bg = pc_to_curses_color(bg);
      c.bold = (fg & 8) != 0;
      break;
    case ColorScheme::none:
      // Only the light backgrounds (green, cyan, light grey) are reverse video: they mark
      // what stands out on the PC (a marked label, the field being edited, the status line),
      // while the dark ones (blue windows, red boxes) stay plain like black.
      c.bold = (fg & 8) != 0;
      c.reverse = bg == 2 || bg == 3 || bg == 7;
      break;
  }
  return c;
}

FallbackGlyph fallback_glyph(uint8_t b) {
  if (b >= 0x20 && b <= 0x7E) return {false, static_cast<char>(b)};
  char acs = 0;
  switch (b) {
    case 0x00: return {false, ' '};
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: acs = 'l'; break;
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: acs = 'k'; break;
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: acs = 'm'; break;
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: acs = 'j'; break;
    case 0xC4: case 0xCD: acs = 'q'; break;
    case 0xB3: case 0xBA: acs = 'x'; break;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: acs = 't'; break;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: acs = 'u'; break;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: acs = 'w'; break;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: acs = 'v'; break;
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: acs = 'n'; break;
    case 0x18: case 0x1E: acs = '-'; break;  // up arrow
    case 0x19: case 0x1F: acs = '.'; break;  // down arrow
    case 0x1A: case 0x10: acs = '+'; break;  // right arrow
    case 0x1B: case 0x11: acs = ','; break;  // left arrow
    case 0xDB: acs = '0'; break;             // full block
    case 0xB0: case 0xB1: case 0xB2: acs = 'a'; break;
    case 0xF8: acs = 'f'; break;  // degree
    case 0xF1: acs = 'g'; break;  // plus-minus
    case 0xF3: acs = 'y'; break;  // less or equal
    case 0xF2: acs = 'z'; break;  // greater or equal
    case 0xE3: acs = '{'; break;  // pi
    case 0x9C: acs = '}'; break;  // pound sign
    case 0x07: case 0xF9: case 0xFA: case 0xFE: acs = '~'; break;  // bullets
    default: return {false, '?'};
  }
  return {true, acs};
}

namespace {

// `text` broken at blanks into lines of at most `width`; empty when a word is longer.
std::vector<std::string> wrap_words(const std::string& text, int width) {
  std::vector<std::string> out;
  std::string line, word;
  auto add_word = [&] {
    if (word.empty()) return true;
    if (static_cast<int>(word.size()) > width) return false;
    if (line.empty()) {
      line = word;
    } else if (static_cast<int>(line.size() + 1 + word.size()) <= width) {
      line += " " + word;
    } else {
      out.push_back(line);
      line = word;
    }
    word.clear();
    return true;
  };
  for (char ch : text) {
    if (ch != ' ') {
      word += ch;
    } else if (!add_word()) {
      return {};
    }
  }
  if (!add_word()) return {};
  if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

std::vector<std::string> small_terminal_note(int lines, int cols) {
  if (lines >= SCREEN_ROWS && cols >= SCREEN_COLS) return {};
  if (lines < 1 || cols < 1) return {};
  const std::string size = std::to_string(cols) + "x" + std::to_string(lines);
  // Longest first; the first that wraps into the rows allowed is taken.
  const std::string texts[] = {
      "Terminal is " + size + ": this program needs 80x25. Please enlarge it.",
      "Terminal " + size + ": needs 80x25. Please enlarge it.",
      size + ": needs 80x25. Enlarge it.",
  };
  // At most two rows, so most of the screen stays visible; a blank at each end.
  const int max_rows = std::min(2, lines);
  for (const std::string& text : texts) {
    std::vector<std::string> wrapped = wrap_words(text, cols - 2);
    if (wrapped.empty() || static_cast<int>(wrapped.size()) > max_rows) continue;
    // Each row is as wide as the terminal, so nothing under it shows beside the note.
    for (std::string& row : wrapped) {
      row = " " + row;
      row.resize(static_cast<size_t>(cols), ' ');
    }
    return wrapped;
  }
  // Below any size worth a message: as much of the first one as fits.
  return {(" " + texts[0]).substr(0, static_cast<size_t>(cols))};
}
