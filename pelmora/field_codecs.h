// The bucket line's field codecs: each field's text to the bytes the sort key holds, and the
// frequency and mode to their normalised texts. All pure functions of their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pelmora/bucket_fields.h"

// The text without its trailing blanks (character 32 only).
std::string_view trim_right_view(std::string_view text);
std::string trim_right(std::string_view text);
// Right-justified to `width`: blanks added on the left (at most 79), or the last `width`
// characters kept.
std::string justify_right(std::string_view text, uint8_t width);

// Leading blanks, an optional sign, then decimal digits, or "$" and hexadecimal digits when
// allow_hex; nothing may follow and the value must fit 32 bits. False when the text is not
// such a number.
bool parse_int32(std::string_view text, bool allow_hex, int32_t* value);
// The codec's integer conversion: the decimal value's low 16 bits, 0 when not a number.
int16_t integer_value(std::string_view text);
// The codec's real conversion: leading blanks, an optional sign, digits, optionally "." and
// digits, optionally an exponent; 0 when not such a number or when it overflows.
double real_value(std::string_view text);

// Year high byte, year low byte, month (0 for letters no month matches), day.
std::string encode_date(std::string_view field);
// The time value, high byte first.
std::string encode_time(std::string_view field);
// The normalised frequency text (the value right-aligned in five, two blanks), then the band's
// MHz in three bytes and its kHz in two, high bytes first.
std::string encode_frequency(std::string_view field);
// The six-character normalised mode text, then the mode code 1..7.
std::string encode_mode(std::string_view field);
// The frequency value as the line shows it: right-aligned in five, one decimal below 10.
std::string format_frequency(double f);

// The same codecs into caller-provided room, so that a key costs no allocation.
void encode_date_into(std::string_view field, uint8_t* out4);
void encode_time_into(std::string_view field, uint8_t* out2);
// The normalised text into text7 and the key bytes into key (5, or more for a long text
// outside every band); returns how many key bytes.
size_t encode_frequency_into(std::string_view field, char* text7, uint8_t* key);
// The normalised text into text6; returns the mode code.
uint8_t encode_mode_into(std::string_view field, char* text6);
// The month of the letters at a date's positions 3 to 5 (0 where none matches).
uint8_t month_of(char c4, char c5, char c6);
