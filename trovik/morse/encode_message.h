// Morse table and message encoder: message texts become strings of element codes.
#pragma once

#include <cstdint>
#include <string>

// Element codes: '1' key down one unit, '0' key up one unit, '3' / '4' speed up / down by
// 3 wpm for the rest of a send, '2' filler (table rows only).
// Network text adds '5' / '6' (speed up / down by 2 wpm, kept within 4-60) and '7' (a
// half-unit gap); trovik's own messages never hold them.
constexpr char CODE_SPEED_UP_2 = '5';
constexpr char CODE_SPEED_DOWN_2 = '6';
constexpr char CODE_HALF_GAP = '7';
// Serial clients add '8' (a key-up unit of the gap between characters or words, stretched
// when Farnsworth spacing is asked for) and '9' (no time: where a character begins).
constexpr char CODE_SPACING = '8';
constexpr char CODE_MARK = '9';
constexpr int NETWORK_SPEED_MIN = 4;
constexpr int NETWORK_SPEED_MAX = 60;
constexpr int MORSE_ROW_LENGTH = 22;
constexpr int MORSE_FIRST_CHAR = 32;
constexpr int MORSE_LAST_CHAR = 90;
// Rows for characters 32..90, each exactly 22 codes padded with '2'.
extern const char* const MORSE_TABLE[MORSE_LAST_CHAR - MORSE_FIRST_CHAR + 1];

constexpr int ELEMENT_STRING_COUNT = 4;
constexpr int ELEMENT_STRING_FILL = 253;  // the encoder moves to the next string here

// Four strings of element codes, filled in order (an empty string means the later ones are
// empty too). Each holds at most 255 codes.
struct ElementBuffers {
  std::string strings[ELEMENT_STRING_COUNT];
};

// " 0" + digits below 100 (negatives included), else " " + digits.
std::string format_serial(int16_t serial_number);

// Fills `buffers` from `message`. Every '>' raises serial_number (wrapping in 16 bits) and
// sends it, every '*' sends it; both rewrite serial_text. '#' ends the message.
void encode_message(const std::string& message, ElementBuffers& buffers, int16_t& serial_number,
                    std::string& serial_text, bool t_for_zero);
