// Text from a serial (WinKeyer) host becomes element codes: each character starts with a mark
// (where its echo goes out), and the gaps between characters and words are spacing units, so
// Farnsworth spacing can stretch them without touching the characters.
#pragma once

#include <cstdint>
#include <string>

// The codes of one character: CODE_MARK, its dots and dashes one unit apart, one key-up unit
// and two spacing units. A space is the mark and four spacing units (seven in all after a
// character); '|' a half-unit gap; lower case as upper case; a character with no Morse only
// its mark, so it is still echoed.
std::string winkeyer_char_codes(uint8_t c);

// Two characters keyed as one (a prosign): no character gap between them.
std::string winkeyer_merged_codes(uint8_t first, uint8_t second);
