// What the keyer's tests share: a guarded virtual clock, a temporary directory, a keyer run
// on the test backend with recording devices, and readable screen rows.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/testing/fake_devices.h"
#include "platform/testing/test_backend.h"
#include "trovik/keyer/keyer_config.h"
#include "trovik/ui/key_loop.h"
#include "trovik/ui/keyer_main.h"
#include "trovik/ui/main_window.h"

inline uint64_t seconds(double s) { return static_cast<uint64_t>(s * TIMER_HZ); }

// A fake clock that calls `on_read` whenever the program looks at the time (so a test can
// look at the screen in the middle of a pause), and ends a test that has lost its way
// instead of letting it wait for ever.
class WatchedClock : public FakeClock {
 public:
  uint64_t limit = seconds(2 * 3600);
  std::function<void()> on_read;

  uint64_t read_timer_counter() override {
    check();
    if (on_read) on_read();
    return FakeClock::read_timer_counter();
  }
  void sleep_until(uint64_t count) override {
    FakeClock::sleep_until(count);
    check();
    if (on_read) on_read();
  }

 private:
  void check() const {
    if (now > limit) {
      std::fprintf(stderr, "virtual clock passed its limit: the key script ran dry\n");
      std::abort();
    }
  }
};

struct TempDir {
  std::string path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/keyer_ui_test.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Frame and arrow glyphs of code page 437 as plain characters, so expected rows read easily.
inline std::string plain(const std::string& cp437) {
  std::string s;
  for (unsigned char c : cp437) {
    switch (c) {
      case 218: case 191: case 192: case 217: s += '+'; break;
      case 196: s += '-'; break;
      case 179: s += '|'; break;
      case 201: case 187: case 200: case 188: s += '#'; break;
      case 205: s += '='; break;
      case 186: s += '!'; break;
      case 24: s += '^'; break;
      case 25: s += 'v'; break;
      default: s += static_cast<char>(c);
    }
  }
  return s;
}

inline std::string row_text(const Console& con, int row, int x1, int x2) {
  return plain(screen_text(con, row, x1, x2));
}

// One letter per attribute: w white on blue, g black on light grey, . light grey on black,
// r light red on black, c black on cyan, y yellow on red, W white on black; others as '?'.
inline std::string row_colours(const Console& con, int row, int x1, int x2) {
  std::string s;
  for (unsigned char a : screen_attrs(con, row, x1, x2)) {
    switch (a) {
      case 0x1F: s += 'w'; break;
      case 0x70: s += 'g'; break;
      case 0x07: s += '.'; break;
      case 0x0C: s += 'r'; break;
      case 0x30: s += 'c'; break;
      case 0x4E: s += 'y'; break;
      case 0x0F: s += 'W'; break;
      default: s += '?';
    }
  }
  return s;
}

// A screen that is not blank, so a box that forgets a cell shows.
inline void fill_background(Console& con) {
  for (int r = 0; r < SCREEN_ROWS; ++r)
    for (int c = 0; c < SCREEN_COLS; ++c)
      con.screen.cells[r][c] = ScreenCell{static_cast<uint8_t>('a' + (r * 7 + c) % 26),
                                          static_cast<uint8_t>((r + c) % 7 + 1)};
}

inline bool same_screen(const Screen& a, const Screen& b) {
  for (int r = 0; r < SCREEN_ROWS; ++r)
    for (int c = 0; c < SCREEN_COLS; ++c)
      if (!(a.cells[r][c] == b.cells[r][c])) return false;
  return true;
}

// The control values one send writes for the element codes: 9, one per code, then 8.
inline std::vector<uint8_t> keying(const std::string& codes) {
  std::vector<uint8_t> v{9};
  for (char c : codes) v.push_back(c == '1' ? 1 : 9);
  v.push_back(8);
  return v;
}

inline std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Morse patterns of the characters the tests send.
constexpr const char* E_CODES = "1000";
constexpr const char* T_CODES = "111000";
constexpr const char* A_CODES = "10111000";
constexpr const char* B_CODES = "111010101000";
constexpr const char* Q_CODES = "1110111010111000";
constexpr const char* FIVE_CODES = "101010101000";
constexpr const char* ZERO_CODES = "1110111011101110111000";
constexpr const char* TWO_CODES = "101011101110111000";
constexpr const char* THREE_CODES = "1010101110111000";
constexpr const char* FOUR_CODES = "10101010111000";
constexpr const char* SPACE_CODES = "00";

// The test backend that also keeps the screen as last shown, so a test sees what the user
// sees: cells written but never presented are not on the terminal.
class ShowingBackend : public TestBackend {
 public:
  using TestBackend::TestBackend;
  Console shown;  // only its cells are used
  void present(const Screen& screen, int cursor_row, int cursor_col) override {
    TestBackend::present(screen, cursor_row, cursor_col);
    shown.screen = screen;
  }
};

// A keyer run on the test backend, the recording key line and tone and the watched clock,
// with its trovik.cfg in a fresh directory.
struct KeyerTest : ::testing::Test {
  WatchedClock clock;
  ShowingBackend backend{&clock};
  RecordingKeyLine key_line{&clock};
  RecordingTone tone{&clock};
  Devices devices{&clock, &key_line, &tone};
  Console con;
  TempDir dir;
  KeyerRun run;

  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    con.backend = &backend;
    run.con = &con;
    run.devices = &devices;
    run.config_path = config_path();
  }
  void TearDown() override { con.on_exit_signal = nullptr; }

  // A new run on the same console, devices and directory.
  void reset_run() {
    con.on_exit_signal = nullptr;
    run = KeyerRun{};
    run.con = &con;
    run.devices = &devices;
    run.config_path = config_path();
    backend.keys.clear();
  }

  std::string config_path() const { return dir.path + "/" + CONFIG_FILE_NAME; }

  // A complete file, so no calibration runs: factor 1, 30 wpm, LPT1, sound on.
  static KeyerConfig test_config() {
    KeyerConfig c;
    c.calibration_factor = 1;
    return c;
  }
  void write_config(const KeyerConfig& c) { write_file(config_path(), config_file_text(c)); }
  void start(const KeyerConfig& c, const std::vector<std::string>& args = {}) {
    write_config(c);
    start_keyer(run, args);
  }

  // Keys due now (or `after` counts from now).
  void type(const std::string& bytes, uint64_t after = 0) { backend.add_keys(bytes, clock.now + after); }
  void type_extended(uint8_t scan, uint64_t after = 0) { backend.add_extended(scan, clock.now + after); }

  std::vector<uint8_t> values() const { return key_line.values(); }
  int X() const { return run.origin_x; }
  int Y() const { return run.origin_y; }
  // The keyboard field (29 cells) as it is now.
  std::string keyboard_field() const { return row_text(con, Y() + 6, X() + 48, X() + 76); }
  // Row text as the terminal last showed it.
  std::string shown_text(int row, int x1, int x2) const { return row_text(backend.shown, row, x1, x2); }
};

// A file with messages 1, 5, 9 and 10 (10 longer than its field), serial number 41 and the
// beacon off: the main window's tests draw it, the key loop's type over it.
inline KeyerConfig window_config() {
  KeyerConfig c = KeyerTest::test_config();
  c.messages[1] = "CQ CQ DE TEST";
  c.messages[5] = "TU 5NN >";
  c.messages[9] = "QRZ?";
  c.messages[10] = "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ";
  c.serial_number = 41;
  return c;
}

// Scan codes of the extended keys the tests press.
constexpr uint8_t F1 = 59, F2 = 60, F10 = 68, SHIFT_F1 = 84, SHIFT_F5 = 88, UP = 72, DOWN = 80,
                  ALT_N = 49, ALT_T = 20, ALT_B = 48, ALT_H = 35, LEFT = 75, RIGHT = 77,
                  HOME = 71, END = 79, DEL = 83;
