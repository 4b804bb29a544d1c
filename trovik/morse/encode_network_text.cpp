#include "trovik/morse/encode_network_text.h"

namespace {

// Dots and dashes as element codes: a dot is one unit down, a dash three, one unit between
// them and three after the character, as every row of the Morse table.
std::string pattern(const char* morse) {
  std::string codes;
  for (const char* p = morse; *p != '\0'; ++p) {
    if (p != morse) codes += '0';
    codes += *p == '.' ? "1" : "111";
  }
  return codes + "000";
}

std::string table_row(unsigned char c) {
  if (c < MORSE_FIRST_CHAR || c > MORSE_LAST_CHAR) return "";
  std::string codes;
  for (const char* p = MORSE_TABLE[c - MORSE_FIRST_CHAR]; *p != '\0'; ++p)
    if (*p == '0' || *p == '1') codes += *p;  // the table's speed marks are trovik's own
  return codes;
}

int clamp_speed(int speed) {
  return speed < NETWORK_SPEED_MIN ? NETWORK_SPEED_MIN : speed > NETWORK_SPEED_MAX ? NETWORK_SPEED_MAX : speed;
}

}  // namespace

std::string network_char_codes(unsigned char c) {
  switch (c) {
    case '+': return std::string(1, CODE_SPEED_UP_2);
    case '-': return std::string(1, CODE_SPEED_DOWN_2);
    case '~': return std::string(1, CODE_HALF_GAP);
    // Four units after the three that end every character.
    case ' ': return "0000";
    case '*': return pattern(".-.-.");     // AR
    case '=': return pattern("-...-");     // BT
    case '<': return pattern("...-.-");    // SK
    case '(': return pattern("-.--.");     // KN
    case '!': return pattern("...-.");     // SN
    case '&': return pattern(".-...");     // AS
    case '>': return pattern("-...-.-.");  // BK
    default: break;
  }
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  return table_row(c);
}

size_t encode_network_text(const std::string& text, size_t start, ElementBuffers& buffers) {
  for (std::string& s : buffers.strings) s.clear();
  int current = 0;
  size_t room = static_cast<size_t>(ELEMENT_STRING_COUNT) * ELEMENT_STRING_FILL;
  size_t i = start;
  for (; i < text.size(); ++i) {
    std::string codes = network_char_codes(static_cast<unsigned char>(text[i]));
    if (codes.size() > room) break;  // the next send starts with this character
    room -= codes.size();
    for (char code : codes) {
      std::string& s = buffers.strings[current];
      s.push_back(code);
      if (s.size() >= static_cast<size_t>(ELEMENT_STRING_FILL)) ++current;
    }
  }
  return i;
}

uint8_t speed_after_marks(const ElementBuffers& buffers, uint8_t speed_wpm) {
  int speed = speed_wpm;
  for (const std::string& s : buffers.strings) {
    for (char code : s) {
      if (code == CODE_SPEED_UP_2) speed = clamp_speed(speed + 2);
      if (code == CODE_SPEED_DOWN_2) speed = clamp_speed(speed - 2);
    }
  }
  return static_cast<uint8_t>(speed);
}
