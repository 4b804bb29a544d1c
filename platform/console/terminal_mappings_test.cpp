#include "platform/console/terminal_mappings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TerminalColors, PcColoursSwapBlueAndRed) {
  const int curses_of[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // black blue green cyan red magenta brown grey
  for (int pc = 0; pc < 8; ++pc) {
    SCOPED_TRACE(pc);
    EXPECT_EQ(pc_to_curses_color(pc), curses_of[pc]);
  }
}

TEST(TerminalColors, SchemeFollowsWhatTheTerminalOffers) {
  EXPECT_EQ(choose_color_scheme(true, 256, 65536), ColorScheme::sixteen);
  EXPECT_EQ(choose_color_scheme(true, 16, 256), ColorScheme::sixteen);
  EXPECT_EQ(choose_color_scheme(true, 8, 64), ColorScheme::eight);
  EXPECT_EQ(choose_color_scheme(true, 16, 64), ColorScheme::eight) << "too few pairs for 128 attributes";
  EXPECT_EQ(choose_color_scheme(false, 0, 0), ColorScheme::none);
}

TEST(TerminalColors, SixteenColourPairs) {
  struct Case {
    uint8_t attr;
    int pair, fg, bg;
  } cases[] = {
      {0x1E, 31, 11, 4},   // yellow on blue: curses bright yellow on blue
      {0x70, 113, 0, 7},   // black on grey
      {0x4E, 79, 11, 1},   // yellow on red
      {0x07, 8, 7, 0},     // grey on black
      {0x00, 1, 0, 0},
      {0x7F, 128, 15, 7},  // the last pair
      {0x9E, 31, 11, 4},   // blink bit ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attr 0x" << std::hex << int(c.attr));
    CellColor got = cell_color(c.attr, ColorScheme::sixteen);
    EXPECT_EQ(got.pair, c.pair);
    EXPECT_EQ(got.fg, c.fg);
    EXPECT_EQ(got.bg, c.bg);
    EXPECT_FALSE(got.bold);
  }
  std::set<int> pairs;
  for (int a = 0; a < 128; ++a) pairs.insert(cell_color(static_cast<uint8_t>(a), ColorScheme::sixteen).pair);
  EXPECT_EQ(pairs.size(), 128u);
  EXPECT_EQ(*pairs.begin(), 1) << "pair 0 is the terminal's default and must not be used";
}

TEST(TerminalColors, EightColourPairsUseBoldAndKeepPairZeroForGreyOnBlack) {
  struct Case {
    uint8_t attr;
    int pair, fg, bg;
    bool bold;
  } cases[] = {
      {0x07, 0, 7, 0, false},
      {0x0F, 0, 7, 0, true},
      {0x1E, 9, 3, 4, true},
      {0x70, 63, 0, 7, false},
      {0x4E, 33, 3, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attr 0x" << std::hex << int(c.attr));
    CellColor got = cell_color(c.attr, ColorScheme::eight);
    EXPECT_EQ(got.pair, c.pair);
    EXPECT_EQ(got.fg, c.fg);
    EXPECT_EQ(got.bg, c.bg);
    EXPECT_EQ(got.bold, c.bold);
  }
  // 64 pairs, each with one meaning.
  std::map<int, std::pair<int, int>> meaning;
  for (int a = 0; a < 128; ++a) {
    CellColor c = cell_color(static_cast<uint8_t>(a), ColorScheme::eight);
    ASSERT_GE(c.pair, 0);
    ASSERT_LT(c.pair, 64);
    auto [it, fresh] = meaning.emplace(c.pair, std::make_pair(c.fg, c.bg));
    EXPECT_EQ(it->second, std::make_pair(c.fg, c.bg)) << "pair " << c.pair;
  }
  EXPECT_EQ(meaning.size(), 64u);
}

TEST(TerminalColors, NoColourShowsBrightAsBoldAndBackgroundsReversed) {
  CellColor grey = cell_color(0x07, ColorScheme::none);
  CellColor bar = cell_color(0x70, ColorScheme::none);
  CellColor white = cell_color(0x0F, ColorScheme::none);
  EXPECT_FALSE(grey.reverse || grey.bold);
  EXPECT_TRUE(bar.reverse);
  EXPECT_TRUE(white.bold);
  EXPECT_EQ(bar.pair, 0);
}

// On a terminal without colour (vt100) what the PC marks by colour must still differ from
// the blue window it sits in: not only by bold.
TEST(TerminalColors, NoColourKeepsMarksApartFromTheWindow) {
  auto shown = [](uint8_t attr) {
    CellColor c = cell_color(attr, ColorScheme::none);
    return std::make_pair(c.bold, c.reverse);
  };
  const auto window = shown(0x1F);  // white on blue: the main window and pelmora's
  EXPECT_FALSE(window.second) << "the window itself is not reverse video";
  struct Mark {
    const char* what;
    uint8_t attr;
  };
  for (Mark m : {Mark{"marked label", 0x70}, Mark{"field being edited", 0x30},
                 Mark{"keyboard field", 0x30}, Mark{"status line", 0x70}}) {
    SCOPED_TRACE(m.what);
    EXPECT_TRUE(shown(m.attr).second) << "reverse video";
    EXPECT_NE(shown(m.attr), window);
  }
}

TEST(TerminalGlyphs, FallbackWithoutUtf8) {
  struct Case {
    uint8_t byte;
    bool acs;
    char ch;
  } cases[] = {
      {'A', false, 'A'},  {0x00, false, ' '}, {0xDA, true, 'l'}, {0xBF, true, 'k'}, {0xC0, true, 'm'},
      {0xD9, true, 'j'},  {0xC4, true, 'q'},  {0xB3, true, 'x'}, {0xC9, true, 'l'}, {0xBB, true, 'k'},
      {0xC8, true, 'm'},  {0xBC, true, 'j'},  {0xCD, true, 'q'}, {0xBA, true, 'x'}, {0x18, true, '-'},
      {0x19, true, '.'},  {0x01, false, '?'}, {0x7F, false, '?'}, {0x82, false, '?'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
    FallbackGlyph g = fallback_glyph(c.byte);
    EXPECT_EQ(g.acs, c.acs);
    EXPECT_EQ(g.ch, c.ch);
  }
}

TEST(TerminalNote, ShownOnlyWhenSmallerThan80x25) {
  EXPECT_TRUE(small_terminal_note(25, 80).empty());
  EXPECT_TRUE(small_terminal_note(50, 200).empty());
  for (auto [lines, cols] : {std::pair{24, 80}, std::pair{25, 79}, std::pair{10, 40}}) {
    std::string note;
    for (const std::string& row : small_terminal_note(lines, cols)) note += row + " ";
    SCOPED_TRACE(note);
    EXPECT_NE(note.find("80x25"), std::string::npos);
    EXPECT_NE(note.find(std::to_string(cols) + "x" + std::to_string(lines)), std::string::npos);
  }
}

// Every size down to 20x3: whole words, the needed size and an ask to enlarge, in at most two
// rows that are exactly as wide as the terminal (nothing under the note shows beside it).
TEST(TerminalNote, FitsEverySizeDownTo20x3) {
  for (int lines = 3; lines <= 25; ++lines) {
    for (int cols = 20; cols <= 100; ++cols) {
      if (lines >= 25 && cols >= 80) continue;
      SCOPED_TRACE(testing::Message() << cols << "x" << lines);
      std::vector<std::string> rows = small_terminal_note(lines, cols);
      ASSERT_GE(rows.size(), 1u);
      ASSERT_LE(rows.size(), 2u);
      std::string text;  // the rows' words with single blanks between them
      for (const std::string& row : rows) {
        EXPECT_EQ(row.size(), static_cast<size_t>(cols));
        for (char ch : row + " ")
          if (ch != ' ' || (!text.empty() && text.back() != ' ')) text += ch;
      }
      EXPECT_NE(text.find("80x25"), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(cols) + "x" + std::to_string(lines)), std::string::npos) << text;
      EXPECT_NE(text.find("nlarge it."), std::string::npos) << text;
    }
  }
  // The cases seen cut before: 40 columns, 60 columns.
  EXPECT_EQ(small_terminal_note(25, 40),
            (std::vector<std::string>{" Terminal is 40x25: this program needs  ",
                                      " 80x25. Please enlarge it.              "}));
  EXPECT_EQ(small_terminal_note(3, 20),
            (std::vector<std::string>{" 20x3: needs 80x25. ", " Enlarge it.        "}));
}

// ---- The real program on a real terminal ----

}  // namespace
