// Code page 437, the PC's character set, and Unicode: the screen shows every byte as the PC's
// glyph (0x01-0x1F and 0x7F included), and typed Unicode characters become PC bytes.
#pragma once

#include <cstdint>

// The Unicode code point of the PC glyph for byte b; 0x00 (an empty cell) gives a blank.
char32_t cp437_to_unicode(uint8_t b);
// The byte whose glyph is `c`, if there is one. Below 0x80 only printable ASCII and the
// control codes map to themselves: a typed character is a key, not a glyph.
bool unicode_to_cp437(char32_t c, uint8_t* b);
