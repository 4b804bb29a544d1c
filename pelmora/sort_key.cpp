// The sort key of a bucket line: call sign, mode code, band (MHz and kHz), date and time, 25
// bytes compared bytewise, so that one memcmp-like comparison orders lines by call, mode, band,
// date and time. The key is built from the line's own text by the field codecs; a frequency
// outside every band may give a longer key, of which a node keeps the first 25 bytes.
//
// The sort builds a key for every line it reads and the merge again for every line it
// compares, millions of times in a large log, while the mode and frequency fields take only a
// few thousand distinct values. Their codecs are pure functions of the field's bytes, so small
// direct-mapped tables of recent results give the same bytes without the parsing; a test
// checks the keys against the codecs on random bytes.
#include "pelmora/sort_key.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pelmora/field_codecs.h"

namespace {

// The first n (< 8) bytes of a field as one number, for the memo tables below. Reads 8 bytes:
// both fields lie far enough from the end of the 44-character line.
uint64_t field_bits(const char* p, size_t n) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little)
    v &= (1ull << (8 * n)) - 1;
  else
    v >>= 8 * (8 - n);
  return v;
}

size_t memo_slot(uint64_t bits, size_t slots) {
  return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 40) & (slots - 1);
}

// The sort computes a key for every line it reads, and the merge again for every line it
// copies, millions of times in a large log; the mode and frequency fields take only a few
// thousand distinct values (a few dozen once normalised). Their codecs are pure functions of
// the field's bytes, so a direct-mapped table of recent results gives the same bytes without
// the parsing. The tables are per thread, so buckets may be sorted on several threads.
struct ModeMemo {
  uint64_t field = 0;  // the six bytes, and bit 63 set once filled
  char text[MODE_WIDTH];
  uint8_t code;
};
struct FrequencyMemo {
  uint64_t field = 0;  // the seven bytes, and bit 63 set once filled
  char text[FREQUENCY_WIDTH];
  uint8_t key[5];
};
thread_local ModeMemo mode_memo[64];
thread_local FrequencyMemo frequency_memo[4096];
constexpr uint64_t FILLED = 1ull << 63;

uint8_t memo_mode(const char* field, char* text6) {
  uint64_t bits = field_bits(field, MODE_WIDTH) | FILLED;
  ModeMemo& m = mode_memo[memo_slot(bits, 64)];
  if (m.field != bits) {
    m.code = encode_mode_into(std::string_view(field, MODE_WIDTH), m.text);
    m.field = bits;
  }
  std::memcpy(text6, m.text, MODE_WIDTH);
  return m.code;
}

size_t memo_frequency(const char* field, char* text7, uint8_t* key) {
  uint64_t bits = field_bits(field, FREQUENCY_WIDTH) | FILLED;
  FrequencyMemo& m = frequency_memo[memo_slot(bits, 4096)];
  if (m.field != bits) {
    size_t n = encode_frequency_into(std::string_view(field, FREQUENCY_WIDTH), text7, key);
    if (n != 5) return n;  // a long text: not kept
    std::memcpy(m.text, text7, FREQUENCY_WIDTH);
    std::memcpy(m.key, key, 5);
    m.field = bits;
    return 5;
  }
  std::memcpy(text7, m.text, FREQUENCY_WIDTH);
  std::memcpy(key, m.key, 5);
  return 5;
}

// Key of a 44-character line: call sign, mode code, frequency bytes, date, time. The
// normalised frequency and mode texts go to freq7 and mode6.
size_t build_key(const char* line, uint8_t* out, char* freq7, char* mode6) {
  std::memcpy(out, line + CALL_AT, CALL_WIDTH);
  size_t n = CALL_WIDTH;
  out[n++] = memo_mode(line + MODE_AT, mode6);
  n += memo_frequency(line + FREQUENCY_AT, freq7, out + n);
  encode_date_into(std::string_view(line + DATE_AT, DATE_WIDTH), out + n);
  n += 4;
  encode_time_into(std::string_view(line + TIME_AT, TIME_WIDTH), out + n);
  return n + 2;
}

// A line of fewer than 44 characters, blank-padded.
struct Line44 {
  char chars[BUCKET_LINE_CHARS];
  explicit Line44(std::string_view line) {
    std::memset(chars, ' ', sizeof chars);
    std::memcpy(chars, line.data(), std::min<size_t>(line.size(), BUCKET_LINE_CHARS));
  }
};

}  // namespace

std::string sort_key_of(std::string_view line) {
  Line44 padded(line);
  uint8_t key[SORT_KEY_MAX_BYTES];
  size_t n = sort_key_of(padded.chars, key);
  return std::string(reinterpret_cast<const char*>(key), n);
}

size_t sort_key_of(const char* line44, uint8_t* out) {
  char freq[FREQUENCY_WIDTH], mode[MODE_WIDTH];
  return build_key(line44, out, freq, mode);
}

void make_sort_node(std::string_view line, SortNode& node) {
  Line44 padded(line);
  std::memcpy(node.line, padded.chars, BUCKET_LINE_CHARS);
  uint8_t key[SORT_KEY_MAX_BYTES];
  // A key is never shorter than 25 bytes; a long frequency text makes it longer, and the
  // node keeps only the first 25.
  build_key(padded.chars, key, node.line + FREQUENCY_AT, node.line + MODE_AT);
  std::memcpy(node.key, key, SORT_KEY_BYTES);
  node.next = nullptr;
}

int compare_keys(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  size_t at = 0;
  // Keys are at least 25 bytes: compare most of them a word at a time.
  for (; at + 8 <= n && at < 24; at += 8) {
    uint64_t x = big_endian_word(reinterpret_cast<const uint8_t*>(a.data()) + at);
    uint64_t y = big_endian_word(reinterpret_cast<const uint8_t*>(b.data()) + at);
    if (x != y) return x < y ? -1 : 1;
  }
  int c = n == at ? 0 : std::memcmp(a.data() + at, b.data() + at, n - at);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int compare_node_keys(const SortNode& a, const SortNode& b) {
  static_assert(SORT_KEY_BYTES == 25);
  for (int at = 0; at < 24; at += 8) {
    uint64_t x = big_endian_word(a.key + at), y = big_endian_word(b.key + at);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.key[24] == b.key[24] ? 0 : (a.key[24] < b.key[24] ? -1 : 1);
}

