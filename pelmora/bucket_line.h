// The bucket line's field codecs and its 25-byte sort key: call sign, mode code, band, date,
// time, compared bytewise. Normalising a line replaces its frequency by its band and its mode
// by the right-aligned mode text. All functions here are pure, except insert_sorted and
// sort_list, which relink nodes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Field positions in the 44 characters of a bucket line (0-based offset, width).
constexpr int BUCKET_LINE_CHARS = 44;
constexpr int DATE_AT = 0, DATE_WIDTH = 12;
constexpr int TIME_AT = 12, TIME_WIDTH = 6;
constexpr int FREQUENCY_AT = 18, FREQUENCY_WIDTH = 7;
constexpr int MODE_AT = 25, MODE_WIDTH = 6;
constexpr int CALL_AT = 31, CALL_WIDTH = 13;

constexpr int SORT_KEY_BYTES = 25;
// Memory counted per sort node when planning a chunk: 44 line bytes, a 26-byte key string with
// its length byte and a 4-byte link.
constexpr int NODE_BYTES = 74;

struct SortNode {
  char line[BUCKET_LINE_CHARS];  // frequency and mode fields normalised
  uint8_t key[SORT_KEY_BYTES];
  SortNode* next = nullptr;
};

// The text without its trailing blanks (character 32 only).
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

// The key of a 44-character line as it stands; not cut, so longer than 25 bytes when the
// frequency's text needs more than five characters. A shorter text reads as blank-padded.
std::string sort_key_of(std::string_view line);
// Room for the longest key sort_key_of can give (a frequency of 1e308 has 309 digits).
constexpr size_t SORT_KEY_MAX_BYTES = 400;
// The same into out[0..SORT_KEY_MAX_BYTES) without allocating; returns its length.
size_t sort_key_of(const char* line44, uint8_t* out);
// The node of a 44-character line: fields normalised, key cut to 25 bytes, no link.
void make_sort_node(std::string_view line, SortNode& node);

// Bytewise unsigned comparison; a key that is a prefix of the other is the smaller.
int compare_keys(std::string_view a, std::string_view b);
// The same for two nodes' 25-byte keys.
int compare_node_keys(const SortNode& a, const SortNode& b);
// Inserts behind every node whose key is less or equal, so equal keys keep arrival order.
void insert_sorted(SortNode** head, SortNode* node);
// Room sort_list works in, kept from one call to the next so that sorting allocates nothing.
struct SortScratch {
  struct Entry {
    uint64_t first;  // the key's first eight bytes, big-endian
    SortNode* node;
  };
  std::vector<Entry> entries, spare;
};
// Sorts a list by key, stably: the order repeated insert_sorted would build, without its
// quadratic walk.
SortNode* sort_list(SortNode* head, SortScratch& scratch);
