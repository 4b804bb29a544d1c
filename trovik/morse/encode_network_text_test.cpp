#include "trovik/morse/encode_network_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Element codes back to dots and dashes, "/" between characters: easier to read than codes.
std::string as_morse(const std::string& codes) {
  std::string out, run;
  int zeros = 0;
  for (char c : codes) {
    if (c == '1') {
      if (zeros >= 3 && !out.empty()) out += '/';
      zeros = 0;
      run += '1';
      continue;
    }
    if (!run.empty()) {
      out += run.size() == 1 ? "." : "-";
      run.clear();
    }
    if (c == '0') ++zeros;
    else out += std::string("[") + c + "]";
  }
  return out;
}

std::string all_codes(const ElementBuffers& b) {
  std::string s;
  for (const std::string& part : b.strings) s += part;
  return s;
}

TEST(EncodeNetworkText, CharactersAsNetworkClientsMeanThem) {
  struct Case {
    std::string text;
    std::string morse;
  };
  const std::vector<Case> cases = {
      {"cq", "-.-./--.-"},            // lower case is sent
      {"CQ", "-.-./--.-"},
      {"*", ".-.-."},                 // AR
      {"=", "-...-"},                 // BT
      {"<", "...-.-"},                // SK
      {"(", "-.--."},                 // KN, not trovik's -.--.-
      {")", "-.--.-"},
      {"!", "...-."},                 // SN
      {"&", ".-..."},                 // AS
      {">", "-...-.-."},              // BK, not a serial number
      {"+e-", "[5].[6]"},             // 2 wpm steps, not trovik's 3
      {"e~e", ".[7]/."},              // a half-unit gap after the first E
      {"#e", "."},                    // no end mark: # is only sent as nothing
      {"e\re", "./."},                // a line end inside text sends nothing
      {"@\"$%e", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ElementBuffers b;
    EXPECT_EQ(encode_network_text(c.text, 0, b), c.text.size());
    EXPECT_EQ(as_morse(all_codes(b)), c.morse);
  }
  EXPECT_EQ(network_char_codes(' '), "0000") << "with the character's three: a seven-unit word gap";
  ElementBuffers words;
  encode_network_text("e e", 0, words);
  EXPECT_EQ(all_codes(words), "10000000" "1000");
  EXPECT_EQ(network_char_codes('e'), "1000");
}

TEST(EncodeNetworkText, ALongTextGoesOutInPiecesOfWholeCharacters) {
  // 256 zeros are 22 codes each: 46 fit in 1012 codes, the rest in later pieces.
  std::string text(256, '0');
  std::vector<size_t> stops;
  std::string codes;
  ElementBuffers b;
  for (size_t at = 0; at < text.size();) {
    at = encode_network_text(text, at, b);
    stops.push_back(at);
    std::string piece = all_codes(b);
    EXPECT_EQ(piece.size() % 22, 0u) << "no character is split between pieces";
    EXPECT_LE(piece.size(), 4u * 253);
    for (const std::string& s : b.strings) EXPECT_LE(s.size(), 253u);
    codes += piece;
  }
  EXPECT_EQ(stops.front(), 46u);
  EXPECT_EQ(stops.back(), 256u);
  EXPECT_EQ(codes.size(), 256u * 22);
  // Filled in order: an empty string means every later one is empty too.
  encode_network_text("e", 0, b);
  EXPECT_EQ(b.strings[0], "1000");
  EXPECT_TRUE(b.strings[1].empty() && b.strings[2].empty() && b.strings[3].empty());
}

TEST(EncodeNetworkText, SpeedAfterMarksStaysWithinTheClientsRange) {
  ElementBuffers b;
  encode_network_text("++5nn--", 0, b);
  EXPECT_EQ(speed_after_marks(b, 24), 24);
  encode_network_text("++5nn", 0, b);
  EXPECT_EQ(speed_after_marks(b, 24), 28);
  encode_network_text("+++", 0, b);
  EXPECT_EQ(speed_after_marks(b, 59), 60);
  encode_network_text("---", 0, b);
  EXPECT_EQ(speed_after_marks(b, 5), 4);
}

}  // namespace
