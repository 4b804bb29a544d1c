#include "trovik/morse/encode_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Dots and dashes to element codes: "1" a dot, "111" a dash, "0" between elements, "000" after.
std::string codes_of(const std::string& morse) {
  std::string out;
  for (size_t i = 0; i < morse.size(); ++i) {
    if (i > 0) out += '0';
    out += morse[i] == '.' ? "1" : "111";
  }
  return out + "000";
}

std::string row_of(char c) { return MORSE_TABLE[static_cast<unsigned char>(c) - MORSE_FIRST_CHAR]; }

std::string all_codes(const ElementBuffers& b) {
  std::string s;
  for (const std::string& part : b.strings) s += part;
  return s;
}

TEST(MorseTable, EveryRowIsItsPatternPaddedTo22) {
  struct Row {
    char c;
    std::string codes;  // before padding
  };
  const Row rows[] = {
      {' ', "00"},  {'+', "3"}, {'-', "4"},
      {'\'', codes_of(".----.")}, {'(', codes_of("-.--.-")}, {')', codes_of("-.--.-")},
      {',', codes_of("--..--")},  {'.', codes_of(".-.-.-")}, {'/', codes_of("-..-.")},
      {'0', codes_of("-----")},   {'1', codes_of(".----")},  {'2', codes_of("..---")},
      {'3', codes_of("...--")},   {'4', codes_of("....-")},  {'5', codes_of(".....")},
      {'6', codes_of("-....")},   {'7', codes_of("--...")},  {'8', codes_of("---..")},
      {'9', codes_of("----.")},   {':', codes_of("---...")}, {';', codes_of("-.-.-.")},
      {'=', codes_of("-...-")},   {'?', codes_of("..--..")}, {'A', codes_of(".-")},
      {'B', codes_of("-...")},    {'C', codes_of("-.-.")},   {'D', codes_of("-..")},
      {'E', codes_of(".")},       {'F', codes_of("..-.")},   {'G', codes_of("--.")},
      {'H', codes_of("....")},    {'I', codes_of("..")},     {'J', codes_of(".---")},
      {'K', codes_of("-.-")},     {'L', codes_of(".-..")},   {'M', codes_of("--")},
      {'N', codes_of("-.")},      {'O', codes_of("---")},    {'P', codes_of(".--.")},
      {'Q', codes_of("--.-")},    {'R', codes_of(".-.")},    {'S', codes_of("...")},
      {'T', codes_of("-")},       {'U', codes_of("..-")},    {'V', codes_of("...-")},
      {'W', codes_of(".--")},     {'X', codes_of("-..-")},   {'Y', codes_of("-.--")},
      {'Z', codes_of("--..")},
      // Nothing through the table; '#', '*' and '>' are the encoder's own.
      {'!', ""}, {'"', ""}, {'#', ""}, {'$', ""}, {'%', ""}, {'&', ""}, {'*', ""}, {'<', ""},
      {'>', ""}, {'@', ""},
  };
  int checked = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("char ") + r.c);
    EXPECT_EQ(row_of(r.c), r.codes + std::string(MORSE_ROW_LENGTH - r.codes.size(), '2'));
    ++checked;
  }
  EXPECT_EQ(checked, MORSE_LAST_CHAR - MORSE_FIRST_CHAR + 1);  // every row is in the table above
}

TEST(FormatSerial, LeadingZeroBelowOneHundred) {
  struct Case {
    int16_t n;
    const char* text;
  };
  const Case cases[] = {
      {0, " 00"},    {5, " 05"},     {42, " 042"},       {99, " 099"},        {100, " 100"},
      {1234, " 1234"}, {32767, " 32767"}, {-1, " 0-1"}, {-32768, " 0-32768"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(format_serial(c.n), c.text);
  }
}

TEST(EncodeMessage, MessagesSerialNumbersAndStops) {
  struct Case {
    const char* name;
    std::string message;
    int16_t serial_before;
    bool t_for_zero;
    std::string codes;
    int16_t serial_after;
    const char* serial_text_after;  // nullptr: untouched
  };
  const std::string E = row_of('E').substr(0, 4), T = "111000", sp = "00";
  const Case cases[] = {
      {"empty", "", 7, false, "", 7, nullptr},
      {"starts with #", "#E>", 7, false, "", 7, nullptr},
      {"stops at #", "AB#CD>", 7, false, codes_of(".-") + codes_of("-..."), 7, nullptr},
      {"word gap is five units", "E E", 0, false, E + sp + E, 0, nullptr},
      {"E, a raised number, T for 0", "E>", 9, true, "10000011100010111011101110111000111000", 10, " 010"},
      {"T for the leading zero too", "*", 5, true, sp + T + codes_of("....."), 5, " 05"},
      {"star does not count", "*", 0, false, sp + codes_of("-----") + codes_of("-----"), 0, " 00"},
      {"two in a row", ">>", 0, false,
       sp + codes_of("-----") + codes_of(".----") + sp + codes_of("-----") + codes_of("..---"), 2, " 02"},
      {"to one hundred", ">", 99, false,
       sp + codes_of(".----") + codes_of("-----") + codes_of("-----"), 100, " 100"},
      // 16-bit wrap; the minus of a negative number is a speed mark.
      {"wraps", ">", 32767, false,
       sp + codes_of("-----") + "4" + codes_of("...--") + codes_of("..---") + codes_of("--...") +
           codes_of("-....") + codes_of("---.."),
       -32768, " 0-32768"},
      {"speed marks only", "+++", 0, false, "333", 0, nullptr},
      {"no row sends nothing, not even a gap", "!@ae\x7f\xc8", 0, false, "", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementBuffers b;
    b.strings[0] = "stale";
    b.strings[3] = "stale";
    int16_t serial = c.serial_before;
    std::string serial_text = "untouched";
    encode_message(c.message, b, serial, serial_text, c.t_for_zero);
    EXPECT_EQ(all_codes(b), c.codes);
    EXPECT_EQ(b.strings[0], c.codes) << "short messages stay in string 1";
    EXPECT_EQ(serial, c.serial_after);
    EXPECT_EQ(serial_text, c.serial_text_after ? c.serial_text_after : "untouched");
  }
}

TEST(EncodeMessage, FillsFourStringsOf253AndDropsTheRest) {
  // 60 zeros of 22 codes are 1320 codes; a '>' past the cut still counts.
  std::string message(60, '0');
  message += ">>";
  ElementBuffers b;
  int16_t serial = 41;
  std::string serial_text;
  encode_message(message, b, serial, serial_text, false);
  for (int i = 0; i < ELEMENT_STRING_COUNT; ++i) EXPECT_EQ(b.strings[i].size(), 253u) << "string " << i + 1;
  std::string full;
  for (int i = 0; i < 60; ++i) full += codes_of("-----");
  EXPECT_EQ(all_codes(b), full.substr(0, 4 * 253)) << "characters split across strings in order";
  EXPECT_EQ(serial, 43);
  EXPECT_EQ(serial_text, " 043");
}

TEST(EncodeMessage, CutCanEndOnKeyDown) {
  // 45 zeros and five E are 1010 codes; the first two units of T's dash take the last two
  // places, and the send then ends key down (the keying engine closes it).
  std::string message(45, '0');
  message += "EEEEET";
  ElementBuffers b;
  int16_t serial = 0;
  std::string serial_text;
  encode_message(message, b, serial, serial_text, false);
  EXPECT_EQ(b.strings[3].size(), 253u);
  EXPECT_EQ(b.strings[3].substr(250), "011");
}

}  // namespace
