// Writes a realistic log export to standard output: LINES lines of 40 characters and CR LF
// (date, time, frequency, mode, call sign), in time order across the years, with the mix of
// countries, bands and modes of a busy station, a few frequencies outside every band, and
// repeated QSOs. The same LINES and SEED always give the same bytes.
//
//   gen_export LINES [SEED] [--bands-only] [--skewed]
//
// --bands-only leaves out the frequencies outside every band, whose order in a lookup file
// may depend on the memory setting. --skewed starts 90% of the call signs with K (one very
// large bucket, as a log of a station working mostly one country).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint64_t rng_state = 0;

uint64_t next_random() {  // splitmix64: the same stream on every platform
  uint64_t z = (rng_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int below(int n) { return static_cast<int>(next_random() % static_cast<uint64_t>(n)); }

struct Weighted {
  const char* text;
  int weight;
};

template <size_t N>
const char* pick(const Weighted (&table)[N]) {
  int sum = 0;
  for (const Weighted& w : table) sum += w.weight;
  int r = below(sum);
  for (const Weighted& w : table) {
    if (r < w.weight) return w.text;
    r -= w.weight;
  }
  return table[0].text;
}

// Prefixes by how often a European contest and DX station works them; digit-first ones too.
const Weighted PREFIXES[] = {
    {"DL", 90}, {"DK", 30}, {"DJ", 15}, {"DO", 10}, {"I", 35}, {"IK", 30}, {"IZ", 30}, {"IW", 10},
    {"K", 50},  {"W", 45},  {"N", 25},  {"AA", 8},  {"KD", 8}, {"G", 30},  {"M", 20},  {"2E", 6},
    {"F", 40},  {"EA", 40}, {"EI", 6},  {"OH", 20}, {"OK", 25}, {"OE", 12}, {"ON", 12}, {"OZ", 10},
    {"PA", 15}, {"SM", 18}, {"SP", 30}, {"S5", 10}, {"UA", 30}, {"UR", 20}, {"RA", 15}, {"R", 8},
    {"VE", 15}, {"VK", 8},  {"JA", 25}, {"JH", 8},  {"PY", 10}, {"LU", 8},  {"LZ", 10}, {"YO", 10},
    {"YU", 8},  {"HA", 15}, {"HB9", 10}, {"ZS", 5}, {"ZL", 4},  {"CT", 8},  {"TA", 5},  {"CX", 2},
    {"9A", 15}, {"4X", 4},  {"5B4", 3}, {"3D2", 1}, {"7X", 1},  {"8P", 1},  {"6W", 1},  {"9H", 2},
    {"4L", 2},  {"3V8", 1}, {"5Z4", 1}, {"9K2", 1}, {"XE", 3},  {"BY", 4},  {"HS", 2},  {"E7", 4},
};

const Weighted MODES[] = {
    {"SSB", 40}, {"CW", 35}, {"FT8", 10}, {"RTTY", 6}, {"FM", 4},
    {"PSK31", 2}, {"SSTV", 1}, {"AM", 1},  {"PSK3", 1},
};

struct BandRange {
  double low, high;
  int weight;
};

const BandRange BANDS[] = {
    {1.810, 1.850, 4},     {3.500, 3.800, 10},    {7.000, 7.200, 16},  {10.100, 10.150, 5},
    {14.000, 14.350, 22},  {18.068, 18.168, 6},   {21.000, 21.450, 14}, {24.890, 24.990, 4},
    {28.000, 29.700, 10},  {50.080, 50.500, 3},   {144.05, 145.80, 3}, {432.05, 435.00, 1},
    {1296.0, 1298.0, 1},
};

// Frequencies outside every band: the long and medium waves, 60 m, 4 m, 3 cm, typing slips.
const char* const OUT_OF_BAND[] = {"0.136", "0.475", "5.357", "70.200", "10368", "24048",
                                   "12.5",  "4.5",   "0.5",   "14,025", "2.5",   "12.45"};

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int MONTH_DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool skewed = false;

const Weighted K_PREFIXES[] = {{"K", 50}, {"KD", 8}, {"KA", 5}, {"KB", 5}, {"KC", 5},
                               {"KE", 4}, {"KF", 3}, {"KG", 3}, {"KI", 3}, {"KJ", 2}};

std::string call_sign() {
  std::string call = skewed && below(100) < 90 ? pick(K_PREFIXES) : pick(PREFIXES);
  char last = call.back();
  if (last < '0' || last > '9') call += static_cast<char>('0' + below(10));
  int letters = 1 + below(3);
  for (int i = 0; i < letters; ++i) call += static_cast<char>('A' + below(26));
  int extra = below(100);
  if (extra < 2) call += "/P";
  else if (extra < 3) call = "EA8/" + call;
  else if (extra < 4) call += "/MM";
  return call;
}

bool bands_only = false;

std::string frequency() {
  char buf[32];
  if (below(100) < 3 && !bands_only) {
    std::snprintf(buf, sizeof buf, "%s", OUT_OF_BAND[below(sizeof OUT_OF_BAND / sizeof *OUT_OF_BAND)]);
    return buf;
  }
  int sum = 0;
  for (const BandRange& b : BANDS) sum += b.weight;
  int r = below(sum);
  const BandRange* band = &BANDS[0];
  for (const BandRange& b : BANDS) {
    if (r < b.weight) {
      band = &b;
      break;
    }
    r -= b.weight;
  }
  double f = band->low + (band->high - band->low) * static_cast<double>(below(10000)) / 10000.0;
  // Six characters at most, as many decimals as fit.
  if (f < 100) std::snprintf(buf, sizeof buf, "%.3f", f);
  else if (f < 1000) std::snprintf(buf, sizeof buf, "%.2f", f);
  else std::snprintf(buf, sizeof buf, "%.1f", f);
  return buf;
}

struct Clock {
  int year = 1996, month = 0, day = 1, minutes = 8 * 60;
  void advance(int64_t m) {
    minutes += static_cast<int>(m % 1440);
    int days = static_cast<int>(m / 1440);
    if (minutes >= 1440) {
      minutes -= 1440;
      ++days;
    }
    while (days-- > 0) {
      int length = MONTH_DAYS[month] + (month == 1 && year % 4 == 0 ? 1 : 0);
      if (++day > length) {
        day = 1;
        if (++month == 12) {
          month = 0;
          ++year;
        }
      }
    }
  }
};

// Fields padded or cut to their widths: 10, 6, 6, 5, 13.
std::string field(const std::string& s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  while (argc > 2 && std::strncmp(argv[argc - 1], "--", 2) == 0) {
    if (std::strcmp(argv[argc - 1], "--bands-only") == 0) bands_only = true;
    else if (std::strcmp(argv[argc - 1], "--skewed") == 0) skewed = true;
    else break;
    --argc;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: gen_export LINES [SEED] [--bands-only] [--skewed]\n");
    return 2;
  }
  long long lines = std::atoll(argv[1]);
  rng_state = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
  // About 28 years of logging, whatever the number of lines.
  int64_t span_minutes = 28ll * 365 * 1440;
  int64_t mean_step = lines > 0 ? span_minutes / lines : 1;
  if (mean_step < 1) mean_step = 1;

  Clock clock;
  std::string previous;
  std::string out;
  out.reserve(1 << 16);
  for (long long n = 0; n < lines; ++n) {
    std::string line;
    int repeat = below(100);
    if (repeat < 2 && !previous.empty()) {
      line = previous;  // the same QSO logged twice
    } else {
      clock.advance(below(static_cast<int>(2 * mean_step > 2000000000 ? 2000000000 : 2 * mean_step) + 1));
      char date[16], time[16];
      std::snprintf(date, sizeof date, "%02d-%s-%02d", clock.day, MONTHS[clock.month], clock.year % 100);
      std::snprintf(time, sizeof time, "%02d%02d", clock.minutes / 60, clock.minutes % 60);
      if (repeat < 4 && !previous.empty()) {
        // The same station again at the same minute, a little off frequency: an equal key.
        line = previous.substr(0, 16) + field(frequency(), 6) + previous.substr(22);
      } else {
        line = field(date, 10) + field(time, 6) + field(frequency(), 6) + field(pick(MODES), 5) +
               field(call_sign(), 13);
      }
    }
    previous = line;
    out += line;
    out += "\r\n";
    if (out.size() >= (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
