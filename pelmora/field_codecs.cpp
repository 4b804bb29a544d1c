// The field codecs turn a bucket line's text fields into the bytes of its sort key and into
// the normalised frequency and mode texts. They take the text as it stands, whatever its
// bytes: the conversions follow the log's home system (a number is read only when the whole
// trimmed field is one, out-of-range values wrap to 16 or 32 bits as its registers did, a
// frequency is rounded half away from zero), so a line's key never depends on this machine's
// locale or printf. The usual fields (digits, a known band or mode) take a short path inside
// the same function, so there is one definition of each conversion.
#include "pelmora/field_codecs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/base/parse_decimal.h"

namespace {

// The fixed-point formatting below multiplies a double by 10 exactly; that needs a long double
// with at least 57 mantissa bits (x86's 64, or a 113-bit quad).
static_assert(std::numeric_limits<long double>::digits >= 57);

struct Band {
  int16_t low, high;  // integer MHz, inclusive
  double value;       // what the frequency becomes
  const char* text;   // format_frequency(value), checked by the tests
  int32_t key_mhz;
  int16_t key_khz;
};

constexpr Band BAND_TABLE[] = {
    {1, 1, 1.8, "  1.8", 1, 800},
    {3, 3, 3.5, "  3.5", 3, 500},
    {6, 7, 7, "  7.0", 7, 0},
    {9, 11, 10, "   10", 10, 0},
    {13, 15, 14, "   14", 14, 0},
    {17, 19, 18, "   18", 18, 0},
    {20, 22, 21, "   21", 21, 0},
    {23, 25, 24, "   24", 24, 0},
    {27, 29, 28, "   28", 28, 0},
    {49, 51, 50, "   50", 50, 0},
    {144, 148, 144, "  144", 144, 0},
    {200, 250, 220, "  220", 220, 0},
    {420, 450, 432, "  432", 432, 0},
    {850, 950, 902, "  902", 902, 0},
    {1250, 1350, 1296, " 1296", 1296, 0},
    {2200, 2400, 2304, " 2304", 2304, 0},
    {5700, 5800, 5760, " 5760", 5760, 0},
    {10400, 10500, 10450, "10450", 10450, 0},
};

struct Mode {
  const char* text;  // six characters, exact
  uint8_t code;
};

constexpr Mode MODE_TABLE[] = {
    {" SSB  ", 1}, {"RTTY  ", 2}, {"  CW  ", 3}, {"  FM  ", 4}, {"SSTV  ", 5}, {"PSK3  ", 6},
};
constexpr uint8_t OTHER_MODE = 7;

// Powers of ten that a double holds exactly.
constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A part of a text; empty where the text is too short.
std::string_view part(std::string_view text, size_t at, size_t n) {
  if (at >= text.size()) return {};
  return text.substr(at, n);
}

char char_at(std::string_view text, size_t at) { return at < text.size() ? text[at] : '\0'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

void put_u16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v & 0xFF);
}

// Two characters of a date at p: plain digits in the usual "DD-Mon-YY"; anything else takes
// the general conversion.
int16_t two_char_value(const char* p) {
  if (is_digit(p[0]) && is_digit(p[1])) return static_cast<int16_t>((p[0] - '0') * 10 + (p[1] - '0'));
  return integer_value(std::string_view(p, 2));
}

// Month letters arrive in no order, which the comparisons of month_of mispredict; a small
// table of recent answers avoids them. Filled per thread, so any thread may encode.
struct MonthMemo {
  uint32_t letters = 0;  // the three bytes, and bit 31 set once filled
  uint8_t month;
};
thread_local MonthMemo month_memo[64];

uint8_t memo_month(const char* letters) {
  uint32_t bits = static_cast<uint32_t>(static_cast<uint8_t>(letters[0])) |
                  static_cast<uint32_t>(static_cast<uint8_t>(letters[1])) << 8 |
                  static_cast<uint32_t>(static_cast<uint8_t>(letters[2])) << 16 | (1u << 31);
  MonthMemo& m = month_memo[((bits * 0x9E3779B9u) >> 20) & 63];
  if (m.letters != bits) {
    m.month = month_of(letters[0], letters[1], letters[2]);
    m.letters = bits;
  }
  return m.month;
}

}  // namespace

std::string_view trim_right_view(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

std::string trim_right(std::string_view text) { return std::string(trim_right_view(text)); }

std::string justify_right(std::string_view text, uint8_t width) {
  std::string t = trim_right(text);
  size_t n = t.size();
  if (width > n) return std::string(std::min<size_t>(width - n, 79), ' ') + t;
  if (width < n) return t.substr(n - width);
  return t;
}

bool parse_int32(std::string_view text, bool allow_hex, int32_t* value) {
  DecimalFormat format;
  format.dollar_hex = allow_hex;
  int64_t v = 0;
  if (!parse_decimal(text, format, &v)) return false;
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
    return i - from;
  };
  // Digits are needed on both sides of a point and after an exponent: ".5", "5." and "1e"
  // are not numbers.
  size_t digit_count = digits();
  size_t fraction_digits = 0;
  bool exponent = false;
  if (digit_count == 0) return 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction_digits = digits();
    if (fraction_digits == 0) return 0;
    digit_count += fraction_digits;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    exponent = true;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  if (i != text.size()) return 0;
  bool negative = text[start] == '-';
  if (text[start] == '+' || negative) ++start;
  // Up to 15 digits and no exponent: the digits as an integer divided by an exact power of
  // ten is one correctly rounded operation, the same double the general parse gives.
  if (!exponent && digit_count <= 15) {
    uint64_t mantissa = 0;
    for (size_t j = start; j < text.size(); ++j)
      if (text[j] != '.') mantissa = mantissa * 10 + static_cast<uint64_t>(text[j] - '0');
    double f = static_cast<double>(mantissa) / EXACT_POWERS_OF_TEN[fraction_digits];
    return (negative ? -f : f) + 0.0;  // -0 becomes 0
  }
  if (negative) --start;
  double f = 0;
  auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), f);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;  // overflow included
  return f + 0.0;  // -0 becomes 0
}

std::string encode_date(std::string_view field) {
  uint8_t out[4];
  encode_date_into(field, out);
  return std::string(reinterpret_cast<const char*>(out), 4);
}

std::string encode_time(std::string_view field) {
  uint8_t out[2];
  encode_time_into(field, out);
  return std::string(reinterpret_cast<const char*>(out), 2);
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
  char text[FREQUENCY_WIDTH];
  uint8_t key[SORT_KEY_MAX_BYTES];
  size_t n = encode_frequency_into(field, text, key);
  return std::string(text, FREQUENCY_WIDTH) + std::string(reinterpret_cast<const char*>(key), n);
}

std::string encode_mode(std::string_view field) {
  char text[MODE_WIDTH];
  uint8_t code = encode_mode_into(field, text);
  return std::string(text, MODE_WIDTH) + static_cast<char>(code);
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

uint8_t encode_mode_into(std::string_view field, char* text6) {
  // justify_right(field, 4) followed by two blanks.
  size_t n = trim_right_view(field).size();
  if (n >= 4) {
    std::memcpy(text6, field.data() + n - 4, 4);
  } else {
    std::memset(text6, ' ', 4 - n);
    if (n > 0) std::memcpy(text6 + 4 - n, field.data(), n);
  }
  text6[4] = text6[5] = ' ';
  for (const Mode& mode : MODE_TABLE)
    if (std::memcmp(text6, mode.text, 6) == 0) return mode.code;
  return OTHER_MODE;
}

size_t encode_frequency_into(std::string_view field, char* text7, uint8_t* key) {
  double f = real_value(trim_right_view(field));
  int32_t m = truncate_to_int32(f);
  int16_t k = static_cast<int16_t>(static_cast<uint16_t>(
      static_cast<uint32_t>(truncate_to_int32((f - m) * 1000.0))));
  int16_t m16 = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(m)));
  const char* band_text = nullptr;
  for (const Band& band : BAND_TABLE) {
    if (m16 >= band.low && m16 <= band.high) {
      f = band.value;
      m = band.key_mhz;
      k = band.key_khz;
      band_text = band.text;
      break;
    }
  }
  uint8_t tail[5];
  uint32_t um = static_cast<uint32_t>(m);  // a negative m gives its two's-complement bytes
  tail[0] = static_cast<uint8_t>((um >> 16) & 0xFF);
  tail[1] = static_cast<uint8_t>((um >> 8) & 0xFF);
  tail[2] = static_cast<uint8_t>(um & 0xFF);
  put_u16(tail + 3, static_cast<uint16_t>(k));
  if (band_text != nullptr) {
    std::memcpy(text7, band_text, 5);
    text7[5] = text7[6] = ' ';
    std::memcpy(key, tail, 5);
    return 5;
  }
  // Outside every band: the value's own text, which may be longer than five characters; its
  // characters after the seventh then lead the key bytes.
  std::string s = format_frequency(f) + "  ";
  s.append(reinterpret_cast<const char*>(tail), 5);
  std::memcpy(text7, s.data(), 7);
  std::memcpy(key, s.data() + 7, s.size() - 7);
  return s.size() - 7;
}

void encode_date_into(std::string_view field, uint8_t* out4) {
  // A field too short for a part reads that part as the characters it has.
  auto pair_at = [&](size_t at) {
    return field.size() >= at + 2 ? two_char_value(field.data() + at) : integer_value(part(field, at, 2));
  };
  uint8_t day = static_cast<uint8_t>(pair_at(0));
  uint8_t month = field.size() >= 6 ? memo_month(field.data() + 3)
                                    : month_of(char_at(field, 3), char_at(field, 4), char_at(field, 5));
  uint16_t yy = static_cast<uint16_t>(pair_at(7));
  // Two-digit years: 55 to 99 are the 1900s, 00 to 54 the 2000s.
  uint16_t year = static_cast<uint16_t>(yy < 55 ? yy + 2000 : yy + 1900);
  put_u16(out4, year);
  out4[2] = month;
  out4[3] = day;
}

void encode_time_into(std::string_view field, uint8_t* out2) {
  std::string_view t = trim_right_view(field);
  // Plain digits, at most nine so the value cannot overflow: the integer conversion's result
  // without its general parse.
  uint32_t v = 0;
  size_t i = 0;
  while (i < t.size() && is_digit(t[i])) v = v * 10 + static_cast<uint32_t>(t[i++] - '0');
  if (i == t.size() && i > 0 && i <= 9) {
    put_u16(out2, static_cast<uint16_t>(v));
    return;
  }
  put_u16(out2, static_cast<uint16_t>(integer_value(t)));
}
