#include "pelmora/bucket_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// The fixed-point formatting below multiplies a double by 10 exactly; that needs a long double
// with at least 57 mantissa bits (x86's 64, or a 113-bit quad).
static_assert(std::numeric_limits<long double>::digits >= 57);

struct Band {
  int16_t low, high;  // integer MHz, inclusive
  double value;       // what the frequency becomes
  int32_t key_mhz;
  int16_t key_khz;
};

constexpr Band BAND_TABLE[] = {
    {1, 1, 1.8, 1, 800},           {3, 3, 3.5, 3, 500},           {6, 7, 7, 7, 0},
    {9, 11, 10, 10, 0},            {13, 15, 14, 14, 0},           {17, 19, 18, 18, 0},
    {20, 22, 21, 21, 0},           {23, 25, 24, 24, 0},           {27, 29, 28, 28, 0},
    {49, 51, 50, 50, 0},           {144, 148, 144, 144, 0},       {200, 250, 220, 220, 0},
    {420, 450, 432, 432, 0},       {850, 950, 902, 902, 0},       {1250, 1350, 1296, 1296, 0},
    {2200, 2400, 2304, 2304, 0},   {5700, 5800, 5760, 5760, 0},   {10400, 10500, 10450, 10450, 0},
};

struct Mode {
  const char* text;  // six characters, exact
  uint8_t code;
};

constexpr Mode MODE_TABLE[] = {
    {" SSB  ", 1}, {"RTTY  ", 2}, {"  CW  ", 3}, {"  FM  ", 4}, {"SSTV  ", 5}, {"PSK3  ", 6},
};
constexpr uint8_t OTHER_MODE = 7;

// A part of a text; empty where the text is too short.
std::string_view part(std::string_view text, size_t at, size_t n) {
  if (at >= text.size()) return {};
  return text.substr(at, n);
}

char char_at(std::string_view text, size_t at) { return at < text.size() ? text[at] : '\0'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// x truncated toward zero, then its low 32 bits as a signed number, so that out-of-range
// values wrap the way a 32-bit register would instead of being undefined.
int32_t truncate_to_int32(double x) {
  if (!std::isfinite(x)) return 0;
  double t = std::trunc(x);
  if (t >= -2147483648.0 && t <= 2147483647.0) return static_cast<int32_t>(t);
  double r = std::fmod(t, 4294967296.0);  // exact for an integral t
  if (r < 0) r += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(r));
}

uint8_t month_of(char c4, char c5, char c6) {
  if (c4 == 'J' && c5 == 'a') return 1;
  if (c4 == 'F') return 2;
  if (c4 == 'M' && c6 == 'r') return 3;
  if (c4 == 'A' && c5 == 'p') return 4;
  if (c4 == 'M' && (c6 == 'y' || c6 == 'g')) return 5;
  if (c4 == 'J' && c5 == 'u' && c6 == 'n') return 6;
  if (c4 == 'J' && c5 == 'u' && c6 == 'l') return 7;
  if (c4 == 'A' && c5 == 'u') return 8;
  if (c4 == 'S') return 9;
  if (c4 == 'O') return 10;
  if (c4 == 'N') return 11;
  if (c4 == 'D') return 12;
  return 0;  // no month matches: the lowest byte, so such dates sort first
}

void push_u16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v & 0xFF));
}

// Key of the line: call sign, mode code, frequency bytes, date, time. The normalised frequency
// and mode texts go to freq7 and mode6 when given.
void build_key(std::string_view line, std::string* key, char* freq7, char* mode6) {
  key->clear();
  key->append(part(line, CALL_AT, CALL_WIDTH));
  std::string mode = encode_mode(part(line, MODE_AT, MODE_WIDTH));
  if (mode6 != nullptr) std::memcpy(mode6, mode.data(), MODE_WIDTH);
  key->push_back(mode[MODE_WIDTH]);
  std::string freq = encode_frequency(part(line, FREQUENCY_AT, FREQUENCY_WIDTH));
  if (freq7 != nullptr) std::memcpy(freq7, freq.data(), FREQUENCY_WIDTH);
  key->append(freq, FREQUENCY_WIDTH);
  key->append(encode_date(part(line, DATE_AT, DATE_WIDTH)));
  key->append(encode_time(part(line, TIME_AT, TIME_WIDTH)));
}

SortNode* merge_lists(SortNode* a, SortNode* b) {
  SortNode* head = nullptr;
  SortNode** tail = &head;
  while (a != nullptr && b != nullptr) {
    // Ties go to the earlier list: that keeps the sort stable.
    if (std::memcmp(b->key, a->key, SORT_KEY_BYTES) < 0) {
      *tail = b;
      b = b->next;
    } else {
      *tail = a;
      a = a->next;
    }
    tail = &(*tail)->next;
  }
  *tail = a != nullptr ? a : b;
  return head;
}

}  // namespace

std::string trim_right(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text.substr(0, n));
}

std::string justify_right(std::string_view text, uint8_t width) {
  std::string t = trim_right(text);
  size_t n = t.size();
  if (width > n) return std::string(std::min<size_t>(width - n, 79), ' ') + t;
  if (width < n) return t.substr(n - width);
  return t;
}

bool parse_int32(std::string_view text, bool allow_hex, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = allow_hex && i < text.size() && text[i] == '$';
  if (hex) ++i;
  size_t digits_at = i;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int d = hex ? hex_digit(text[i]) : (is_digit(text[i]) ? text[i] - '0' : -1);
    if (d < 0) return false;  // nothing may follow the digits, not even a blank
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (magnitude > 0x80000000ull) return false;
  }
  if (i == digits_at) return false;
  if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  *value = static_cast<int32_t>(v);
  return true;
}

int16_t integer_value(std::string_view text) {
  int32_t v = 0;
  if (!parse_int32(text, false, &v)) return 0;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

double real_value(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  auto digits = [&] {
    size_t from = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > from;
  };
  // Digits are needed on both sides of a point and after an exponent: ".5", "5." and "1e"
  // are not numbers.
  if (!digits()) return 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return 0;
  }
  if (i != text.size()) return 0;
  if (text[start] == '+') ++start;  // from_chars takes no plus sign
  double f = 0;
  auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), f);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;  // overflow included
  return f + 0.0;  // -0 becomes 0
}

std::string encode_date(std::string_view field) {
  uint8_t day = static_cast<uint8_t>(integer_value(part(field, 0, 2)));
  uint8_t month = month_of(char_at(field, 3), char_at(field, 4), char_at(field, 5));
  uint16_t yy = static_cast<uint16_t>(integer_value(part(field, 7, 2)));
  uint16_t year = static_cast<uint16_t>(yy < 55 ? yy + 2000 : yy + 1900);
  std::string out;
  push_u16(&out, year);
  out.push_back(static_cast<char>(month));
  out.push_back(static_cast<char>(day));
  return out;
}

std::string encode_time(std::string_view field) {
  std::string out;
  push_u16(&out, static_cast<uint16_t>(integer_value(trim_right(field))));
  return out;
}

std::string format_frequency(double f) {
  bool one_decimal = f < 10;
  double a = std::fabs(f);
  std::string s;
  if (a < 1e17) {
    // Rounded from the exact binary value, halves away from zero (printf would round a
    // half to even and show 12.5 as 12).
    long double scaled = static_cast<long double>(a) * (one_decimal ? 10 : 1);
    long double whole = std::floor(scaled);
    uint64_t n = static_cast<uint64_t>(whole);
    if (scaled - whole >= 0.5L) ++n;
    s = std::to_string(n);
    if (one_decimal) {
      if (s.size() < 2) s.insert(0, 1, '0');
      s.insert(s.size() - 1, 1, '.');
    }
  } else {
    // Every double this large is a whole number: there is nothing to round.
    char buf[400];
    std::snprintf(buf, sizeof buf, one_decimal ? "%.1f" : "%.0f", a);
    s = buf;
  }
  if (f < 0) s.insert(0, 1, '-');
  if (s.size() < 5) s.insert(0, 5 - s.size(), ' ');
  return s;
}

std::string encode_frequency(std::string_view field) {
  double f = real_value(trim_right(field));
  int32_t m = truncate_to_int32(f);
  int16_t k = static_cast<int16_t>(static_cast<uint16_t>(
      static_cast<uint32_t>(truncate_to_int32((f - m) * 1000.0))));
  int16_t m16 = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(m)));
  for (const Band& band : BAND_TABLE) {
    if (m16 >= band.low && m16 <= band.high) {
      f = band.value;
      m = band.key_mhz;
      k = band.key_khz;
      break;
    }
  }
  std::string out = format_frequency(f);
  out += "  ";
  uint32_t um = static_cast<uint32_t>(m);  // a negative m gives its two's-complement bytes
  out.push_back(static_cast<char>((um >> 16) & 0xFF));
  out.push_back(static_cast<char>((um >> 8) & 0xFF));
  out.push_back(static_cast<char>(um & 0xFF));
  push_u16(&out, static_cast<uint16_t>(k));
  return out;
}

std::string encode_mode(std::string_view field) {
  std::string t = justify_right(field, 4) + "  ";
  uint8_t code = OTHER_MODE;
  for (const Mode& mode : MODE_TABLE) {
    if (t == mode.text) {
      code = mode.code;
      break;
    }
  }
  t.push_back(static_cast<char>(code));
  return t;
}

std::string sort_key_of(std::string_view line) {
  std::string key;
  build_key(line, &key, nullptr, nullptr);
  return key;
}

void sort_key_of(std::string_view line, std::string* key) { build_key(line, key, nullptr, nullptr); }

void make_sort_node(std::string_view line, SortNode& node) {
  std::memset(node.line, ' ', sizeof node.line);
  std::memcpy(node.line, line.data(), std::min<size_t>(line.size(), BUCKET_LINE_CHARS));
  std::string key;
  build_key(line, &key, node.line + FREQUENCY_AT, node.line + MODE_AT);
  // A key is never shorter than 25 bytes; a long frequency text makes it longer, and the
  // node keeps only the first 25.
  std::memcpy(node.key, key.data(), SORT_KEY_BYTES);
  node.next = nullptr;
}

int compare_keys(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void insert_sorted(SortNode** head, SortNode* node) {
  auto greater = [](const SortNode* a, const SortNode* b) {
    return std::memcmp(a->key, b->key, SORT_KEY_BYTES) > 0;
  };
  if (*head == nullptr || greater(*head, node)) {
    node->next = *head;
    *head = node;
    return;
  }
  SortNode* p = *head;
  while (p->next != nullptr && !greater(p->next, node)) p = p->next;
  node->next = p->next;
  p->next = node;
}

SortNode* sort_list(SortNode* head) {
  if (head == nullptr || head->next == nullptr) return head;
  SortNode* slow = head;
  SortNode* fast = head->next;
  while (fast != nullptr && fast->next != nullptr) {
    slow = slow->next;
    fast = fast->next->next;
  }
  SortNode* second = slow->next;
  slow->next = nullptr;
  return merge_lists(sort_list(head), sort_list(second));
}
