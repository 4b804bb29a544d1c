#include "trovik/morse/encode_winkeyer_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(EncodeWinkeyerText, CharactersStartWithTheirMarkAndEndInSpacing) {
  struct Case {
    uint8_t c;
    std::string codes;
  };
  const std::vector<Case> cases = {
      {'E', "91088"},
      {'e', "91088"},
      {'T', "9111088"},
      {'A', "910111088"},
      {' ', "98888"},       // with the character's three: seven units
      {'|', "97"},          // a half-unit gap
      {'#', "9"},           // no Morse: only the mark, so it is still echoed
      {0x7F, "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(winkeyer_char_codes(c.c), c.codes);
  }
  EXPECT_EQ(winkeyer_char_codes('='), "9" "1110" "10" "10" "10" "111" "088");  // BT
  EXPECT_EQ(winkeyer_char_codes('<'), winkeyer_char_codes('+')) << "both AR";
}

TEST(EncodeWinkeyerText, MergedLettersHaveOnlyAnElementGapBetweenThem) {
  // S and K merged: SK, ...-.-
  EXPECT_EQ(winkeyer_merged_codes('S', 'K'), "9" "10101" "0" "9" "111010111" "088");
  EXPECT_EQ(winkeyer_merged_codes('#', 'E'), "9" "91088");
}

}  // namespace
