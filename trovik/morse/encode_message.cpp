// The Morse table and the encoder that turns a message text into element codes. Serial
// numbers are inserted and raised here, so an aborted send never undoes a number.
#include "trovik/morse/encode_message.h"

#include <cstddef>

// Every pattern ends with "000", so characters are three units apart; a space adds "00",
// which makes a word gap five units rather than seven. 48 units per "PARIS " keep the word
// rate equal to the speed in wpm with this table's unit length.
const char* const MORSE_TABLE[MORSE_LAST_CHAR - MORSE_FIRST_CHAR + 1] = {
    "0022222222222222222222",  // space
    "2222222222222222222222",  // !
    "2222222222222222222222",  // "
    "2222222222222222222222",  // # (ends the message in the encoder)
    "2222222222222222222222",  // $
    "2222222222222222222222",  // %
    "2222222222222222222222",  // &
    "1011101110111011101000",  // '
    "1110101110111010111000",  // ( shares the pattern of )
    "1110101110111010111000",  // )
    "2222222222222222222222",  // * (serial number, in the encoder)
    "3222222222222222222222",  // + speed up
    "1110111010101110111000",  // ,
    "4222222222222222222222",  // - speed down
    "1011101011101011100022",  // .
    "1110101011101000222222",  // /
    "1110111011101110111000",  // 0
    "1011101110111011100022",  // 1
    "1010111011101110002222",  // 2
    "1010101110111000222222",  // 3
    "1010101011100022222222",  // 4
    "1010101010002222222222",  // 5
    "1110101010100022222222",  // 6
    "1110111010101000222222",  // 7
    "1110111011101010002222",  // 8
    "1110111011101110100022",  // 9
    "1110111011101010100022",  // :
    "1110101110101110100022",  // ;
    "2222222222222222222222",  // <
    "1110101010111000222222",  // =
    "2222222222222222222222",  // > (raised serial number, in the encoder)
    "1010111011101010002222",  // ?
    "2222222222222222222222",  // @
    "1011100022222222222222",  // A
    "1110101010002222222222",  // B
    "1110101110100022222222",  // C
    "1110101000222222222222",  // D
    "1000222222222222222222",  // E
    "1010111010002222222222",  // F
    "1110111010002222222222",  // G
    "1010101000222222222222",  // H
    "1010002222222222222222",  // I
    "1011101110111000222222",  // J
    "1110101110002222222222",  // K
    "1011101010002222222222",  // L
    "1110111000222222222222",  // M
    "1110100022222222222222",  // N
    "1110111011100022222222",  // O
    "1011101110100022222222",  // P
    "1110111010111000222222",  // Q
    "1011101000222222222222",  // R
    "1010100022222222222222",  // S
    "1110002222222222222222",  // T
    "1010111000222222222222",  // U
    "1010101110002222222222",  // V
    "1011101110002222222222",  // W
    "1110101011100022222222",  // X
    "1110101110111000222222",  // Y
    "1110111010100022222222",  // Z
};

std::string format_serial(int16_t serial_number) {
  std::string digits = std::to_string(serial_number);
  // Below 100 (negatives too, by the signed comparison) the number gets a leading zero.
  return serial_number < 100 ? " 0" + digits : " " + digits;
}

namespace {

// Where the next code goes; moves to the next string once one holds ELEMENT_STRING_FILL.
struct Appender {
  ElementBuffers& buffers;
  int current = 0;

  void append_row(unsigned char c) {
    if (c < MORSE_FIRST_CHAR || c > MORSE_LAST_CHAR) return;  // no row: sends nothing
    const char* row = MORSE_TABLE[c - MORSE_FIRST_CHAR];
    for (int i = 0; i < MORSE_ROW_LENGTH; ++i) {
      if (row[i] == '2') continue;
      // Past the fourth string every code is dropped; the caller's walk still goes on.
      if (current >= ELEMENT_STRING_COUNT) return;
      std::string& s = buffers.strings[current];
      s.push_back(row[i]);
      if (s.size() >= static_cast<size_t>(ELEMENT_STRING_FILL)) ++current;
    }
  }

  void append_serial(const std::string& serial_text, bool t_for_zero) {
    for (char c : serial_text) append_row(t_for_zero && c == '0' ? 'T' : static_cast<unsigned char>(c));
  }
};

}  // namespace

void encode_message(const std::string& message, ElementBuffers& buffers, int16_t& serial_number,
                    std::string& serial_text, bool t_for_zero) {
  for (std::string& s : buffers.strings) s.clear();
  Appender out{buffers};
  for (char ch : message) {
    if (ch == '#') break;
    if (ch == '>') {
      // 16-bit wrap: 32767 is followed by -32768.
      serial_number = static_cast<int16_t>(static_cast<uint16_t>(serial_number) + 1u);
      serial_text = format_serial(serial_number);
      out.append_serial(serial_text, t_for_zero);
    } else if (ch == '*') {
      serial_text = format_serial(serial_number);
      out.append_serial(serial_text, t_for_zero);
    } else {
      out.append_row(static_cast<unsigned char>(ch));
    }
  }
}
