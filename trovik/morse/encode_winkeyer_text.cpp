/*
 * Turns one host byte, or two keyed as one, into element codes through a linear search of a
 * dot-and-dash table. Both public functions share one layout of mark, elements and ending, and the
 * merging one recognises that ending to find the gap it shortens. Nothing is kept between calls.
 */
#include "trovik/morse/encode_winkeyer_text.h"

#include <cstring>

#include "trovik/morse/encode_message.h"

namespace {

struct Pattern {
  char c;
  const char* morse;
};

// The characters a WinKeyer host sends, with their Morse; prosigns by the usual stand-ins.
constexpr Pattern PATTERNS[] = {
    {'A', ".-"},     {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},    {'E', "."},
    {'F', "..-."},   {'G', "--."},    {'H', "...."},   {'I', ".."},     {'J', ".---"},
    {'K', "-.-"},    {'L', ".-.."},   {'M', "--"},     {'N', "-."},     {'O', "---"},
    {'P', ".--."},   {'Q', "--.-"},   {'R', ".-."},    {'S', "..."},    {'T', "-"},
    {'U', "..-"},    {'V', "...-"},   {'W', ".--"},    {'X', "-..-"},   {'Y', "-.--"},
    {'Z', "--.."},   {'0', "-----"},  {'1', ".----"},  {'2', "..---"},  {'3', "...--"},
    {'4', "....-"},  {'5', "....."},  {'6', "-...."},  {'7', "--..."},  {'8', "---.."},
    {'9', "----."},  {'"', ".-..-."}, {'$', "...-..-"}, {'\'', ".----."}, {'(', "-.--."},
    {')', "-.--.-"}, {'+', ".-.-."},  {',', "--..--"}, {'-', "-....-"}, {'.', ".-.-.-"},
    {'/', "-..-."},  {':', "---..."}, {';', "-.-.-."}, {'<', ".-.-."},  {'=', "-...-"},
    {'>', "...-.-"}, {'?', "..--.."}, {'@', ".--.-."}, {'[', ".-..."},  {']', "-.--."},
    {'!', "...-."},  {'&', ".-..."},  {'_', "..--.-"},
};

// Folds lower case first because the table holds capitals only. Null means no Morse, so callers
// must test it before passing it to elements().
const char* morse_of(uint8_t c) {
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
  for (const Pattern& p : PATTERNS)
    if (p.c == static_cast<char>(c)) return p.morse;
  return nullptr;
}

// Dots and dashes with one key-up unit between them, without the character's gap.
std::string elements(const char* morse) {
  std::string codes;
  for (const char* p = morse; *p != '\0'; ++p) {
    // The gap goes before each element but the first, so ".-" becomes "10111" with no trailing
    // key-up unit.
    if (p != morse) codes += '0';
    codes += *p == '.' ? "1" : "111";
  }
  return codes;
}

// winkeyer_merged_codes drops the last two codes of this ending, so its count must match the
// spacing units here.
const std::string CHARACTER_END = {'0', CODE_SPACING, CODE_SPACING};

}  // namespace

std::string winkeyer_char_codes(uint8_t c) {
  std::string codes(1, CODE_MARK);
  if (c == ' ') return codes.append(4, CODE_SPACING);
  if (c == '|') return codes.append(1, CODE_HALF_GAP);
  const char* morse = morse_of(c);
  if (morse == nullptr) return codes;
  return codes.append(elements(morse)).append(CHARACTER_END);
}

// The second mark stays inside the merged codes: E and T give "910" then "9111088". A space, '|'
// or character without Morse in first place lacks the ending and is kept whole.
std::string winkeyer_merged_codes(uint8_t first, uint8_t second) {
  std::string a = winkeyer_char_codes(first);
  // The first character's gap shrinks to the one unit between elements.
  if (a.size() > CHARACTER_END.size() && a.compare(a.size() - CHARACTER_END.size(), CHARACTER_END.size(), CHARACTER_END) == 0)
    a.resize(a.size() - 2);
  return a.append(winkeyer_char_codes(second));
}
