#include "pelmora/adif_export_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct BandEdge {
  const char* name;   // lower case
  const char* lower;  // MHz, as a FREQ would give it
};

// ADIF's band enumeration and each band's lower edge.
constexpr BandEdge BAND_EDGES[] = {
    {"2190m", "0.1357"}, {"630m", "0.472"},  {"560m", "0.501"},   {"160m", "1.8"},
    {"80m", "3.5"},      {"60m", "5.06"},    {"40m", "7.0"},      {"30m", "10.1"},
    {"20m", "14.0"},     {"17m", "18.068"},  {"15m", "21.0"},     {"12m", "24.89"},
    {"10m", "28.0"},     {"8m", "40"},       {"6m", "50"},        {"5m", "54.000001"},
    {"4m", "70"},        {"2m", "144"},      {"1.25m", "222"},    {"70cm", "420"},
    {"33cm", "902"},     {"23cm", "1240"},   {"13cm", "2300"},    {"9cm", "3300"},
    {"6cm", "5650"},     {"3cm", "10000"},   {"1.25cm", "24000"}, {"6mm", "47000"},
    {"4mm", "75500"},    {"2.5mm", "119980"}, {"2mm", "134000"},  {"1mm", "241000"},
    {"submm", "300000"},
};

const char* const MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The field's data without surrounding white space; empty when the field is absent.
std::string value_of(const AdifRecord& record, const char* name) {
  const AdifField* f = adif_field(record, name);
  return f == nullptr ? std::string() : trimmed(f->data);
}

bool all_digits(const std::string& s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

int number(const std::string& s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

int days_in_month(int year, int month) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

void put(char* line, int at, int width, const std::string& text) {
  std::memset(line + at, ' ', static_cast<size_t>(width));
  std::memcpy(line + at, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(width)));
}

}  // namespace

bool adif_frequency_text(const std::string& freq, char* out6) {
  std::string s = trimmed(freq);
  // Loggers set to a European locale write a decimal comma (7,025): it is the point.
  size_t point = s.find_first_of(".,");
  size_t whole_end = point == std::string::npos ? s.size() : point;
  size_t fraction_at = point == std::string::npos ? s.size() : point + 1;
  if (whole_end == 0 && fraction_at == s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != point && !is_digit(s[i])) return false;  // a sign, a blank, a second point or comma
  size_t w = 0;
  while (w + 1 < whole_end && s[w] == '0') ++w;  // leading zeros, but one digit stays
  char text[6];
  size_t n = 0;
  if (w == whole_end) {
    text[n++] = '0';
  } else {
    if (whole_end - w > 6) return false;
    for (size_t i = w; i < whole_end && n < 6; ++i) text[n++] = s[i];
  }
  // A point needs a digit after it to be read back as a number.
  if (n + 2 <= 6 && fraction_at < s.size()) {
    text[n++] = '.';
    for (size_t i = fraction_at; i < s.size() && n < 6; ++i) text[n++] = s[i];
  }
  std::memset(out6, ' ', 6);
  std::memcpy(out6, text, n);
  return true;
}

const char* adif_band_lower_edge(const std::string& band) {
  std::string name = trimmed(band);
  for (char& c : name) c = lower(c);
  for (const BandEdge& b : BAND_EDGES)
    if (name == b.name) return b.lower;
  return nullptr;
}

AdifLine adif_export_line(const AdifRecord& record, char* line) {
  AdifLine result;
  std::memset(line, ' ', 40);

  std::string call = value_of(record, "CALL");
  if (call.empty()) return result.skip = AdifSkip::no_call, result;
  if (call.size() > 13) return result.skip = AdifSkip::call_too_long, result;
  for (char& c : call) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 127) return result.skip = AdifSkip::call_not_plain, result;
    c = upper(c);
  }

  std::string date = value_of(record, "QSO_DATE");
  if (date.empty()) return result.skip = AdifSkip::no_date, result;
  if (date.size() != 8 || !all_digits(date)) return result.skip = AdifSkip::bad_date, result;
  int year = number(date, 0, 4), month = number(date, 4, 2), day = number(date, 6, 2);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return result.skip = AdifSkip::bad_date, result;
  if (year < 1955 || year > 2054) return result.skip = AdifSkip::year_out_of_range, result;

  std::string time = value_of(record, "TIME_ON");
  if (time.empty()) return result.skip = AdifSkip::no_time, result;
  if ((time.size() != 4 && time.size() != 6) || !all_digits(time) || number(time, 0, 2) > 23 ||
      number(time, 2, 2) > 59 || (time.size() == 6 && number(time, 4, 2) > 59))
    return result.skip = AdifSkip::bad_time, result;

  // DD-Mon-YY, as the fixed-width export writes dates.
  char* d = line;
  d[0] = static_cast<char>('0' + day / 10);
  d[1] = static_cast<char>('0' + day % 10);
  d[2] = '-';
  std::memcpy(d + 3, MONTH_NAMES[month - 1], 3);
  d[6] = '-';
  d[7] = static_cast<char>('0' + year % 100 / 10);
  d[8] = static_cast<char>('0' + year % 10);
  d[9] = ' ';
  put(line, 10, 6, time.substr(0, 4));

  std::string freq = value_of(record, "FREQ");
  if (!freq.empty()) {
    if (adif_frequency_text(freq, line + 16))
      result.frequency = AdifFrequency::freq;
    else
      result.freq_unreadable = true;
  }
  if (result.frequency == AdifFrequency::none) {
    if (const char* edge = adif_band_lower_edge(value_of(record, "BAND"))) {
      adif_frequency_text(edge, line + 16);
      result.frequency = AdifFrequency::band;
    }
  }

  std::string mode = value_of(record, "SUBMODE");
  if (mode.empty()) mode = value_of(record, "MODE");
  mode = mode.substr(0, 5);
  for (char& c : mode) c = static_cast<unsigned char>(c) < ' ' ? ' ' : upper(c);
  put(line, 22, 5, mode);
  put(line, 27, 13, call);
  return result;
}

const char* adif_skip_text(AdifSkip skip) {
  switch (skip) {
    case AdifSkip::none: return "none";
    case AdifSkip::no_call: return "no CALL";
    case AdifSkip::call_too_long: return "a CALL longer than 13 characters";
    case AdifSkip::call_not_plain: return "a CALL holding a blank or a control character";
    case AdifSkip::no_date: return "no QSO_DATE";
    case AdifSkip::bad_date: return "a QSO_DATE that is not a date YYYYMMDD";
    case AdifSkip::year_out_of_range: return "a QSO_DATE outside 1955-2054";
    case AdifSkip::no_time: return "no TIME_ON";
    case AdifSkip::bad_time: return "a TIME_ON that is not HHMM or HHMMSS";
  }
  return "?";
}

std::string adif_station_call(const AdifRecord& record) {
  std::string call = value_of(record, "STATION_CALLSIGN");
  if (call.empty()) call = value_of(record, "OPERATOR");
  for (char& c : call) c = upper(c);
  return call;
}
