#include "trovik/ui/exit_screen.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/exit_signals.h"
#include "trovik/ui/keyer_test_support.h"

namespace {

// The about box as the user sees it, written out here so that a wrong text fails.
const char* const ABOUT_BOX[11] = {
    "+----------------------------------------------------------------------------+",
    "|                 TROVIK  -  CW keyer program  -  ver. 1.1.4                 |",
    "|                                                                            |",
    "|      Ten stored messages, a beacon and typed text sent in Morse code       |",
    "|         on a parallel port control line, with a 750 Hz side tone.          |",
    "|                                                                            |",
    "|                                                                            |",
    "|                                                                            |",
    "|            Contest serial numbers, speed marks and type-ahead.             |",
    "|        trovik.cfg keeps the messages and settings for the next run.        |",
    "+----------------------------------------------------------------------------+",
};

struct ExitSequence : KeyerTest {
  // The about box as the terminal first shows it while it waits, and when.
  std::vector<std::string> about_text, about_colours;
  uint64_t about_shown_at = 0;
  void watch_about_box(int x, int y) {
    clock.on_read = [this, x, y] {
      const Console& shown = backend.shown;
      if (!about_text.empty() || shown.screen.cells[y - 1][x - 1].attr != 0x0F) return;
      about_shown_at = clock.now;
      for (int r = 0; r < 11; ++r) {
        about_text.push_back(row_text(shown, y + r, x, x + 77));
        about_colours.push_back(row_colours(shown, y + r, x, x + 77));
      }
    };
  }
};

TEST_F(ExitSequence, EscSavesShowsTheAboutBoxAndGivesTheScreenBack) {
  struct Case {
    const char* what;
    double key_after;  // a key pressed this long after Esc; below 0 none
    double shown_min, shown_max;
  } cases[] = {
      {"the about box stays 2.5 s", -1, 2.5, 2.55},
      {"a key shortens it to the end of the current wait", 0.45, 0.5, 0.52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_run();
    std::remove(config_path().c_str());
    about_text.clear();
    about_colours.clear();
    clock.now = 0;
    fill_background(con);
    set_cursor_position(con, 3, 7);
    Screen user_screen = con.screen;
    KeyerConfig config = test_config();
    config.serial_number = 41;
    write_config(config);
    backend.add_keys(">", seconds(0.1));
    backend.add_keys("\x1b", seconds(5));  // after the number has gone out
    if (c.key_after >= 0) backend.add_keys("x", seconds(5 + c.key_after));
    backend.restored = false;
    watch_about_box(2, 8);
    EXPECT_EQ(keyer_main({}, con, devices, dir.path), 0);
    clock.on_read = nullptr;

    ASSERT_EQ(about_text.size(), 11u);
    // Esc is seen within one 10 ms rest of the idle loop; the box shows from then on.
    EXPECT_LT(about_shown_at, seconds(5.02));
    double shown = static_cast<double>(clock.now - about_shown_at) / TIMER_HZ;
    EXPECT_GE(shown, c.shown_min);
    EXPECT_LE(shown, c.shown_max);
    for (int r = 0; r < 11; ++r) EXPECT_EQ(about_text[r], ABOUT_BOX[r]) << r;
    for (const std::string& colours : about_colours) EXPECT_EQ(colours, std::string(78, 'W'));

    // The user's screen and cursor are back, the key was eaten, the file holds the new number.
    EXPECT_TRUE(same_screen(con.screen, user_screen));
    EXPECT_EQ(get_cursor_position(con).row, 3);
    EXPECT_EQ(get_cursor_position(con).col, 7);
    EXPECT_TRUE(backend.keys.empty());
    EXPECT_TRUE(backend.restored);
    KeyerConfig saved;
    load_config(saved, config_path(), [] { return uint8_t{99}; });
    EXPECT_EQ(saved.serial_number, 42);
    EXPECT_EQ(saved.calibration_factor, 1);
  }
}

TEST_F(ExitSequence, AFailedSaveIsReportedInOneLineAndTheKeyerStillEnds) {
  backend.add_keys("\x1b", seconds(3));  // after the calibration a missing file starts
  testing::internal::CaptureStderr();
  int code = keyer_main({}, con, devices, dir.path + "/missing");
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(backend.restored);
  EXPECT_EQ(said.rfind("trovik: ", 0), 0u) << said;
  EXPECT_NE(said.find("missing"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// Records the key line into a file, so what a child process wrote can be read after it.
class FileKeyLine : public KeyLine {
 public:
  explicit FileKeyLine(std::string path) : path_(std::move(path)) {}
  void write_port_control(uint16_t, uint8_t value) override {
    std::FILE* f = std::fopen(path_.c_str(), "ab");
    if (f == nullptr) return;
    std::fputc(value, f);
    std::fclose(f);
  }
  void release_all() override { write_port_control(0, CONTROL_RELEASE); }

 private:
  std::string path_;
};

TEST_F(ExitSequence, ATerminatingSignalReleasesTheKeySavesAndEnds) {
  const std::string log = dir.path + "/keyed";
  KeyerConfig config = test_config();
  config.messages[1] = "> PARIS PARIS";
  config.serial_number = 41;
  write_config(config);
  EXPECT_EXIT(
      {
        install_exit_signals();
        FileKeyLine line(log);
        devices.key_line = &line;
        bool raised = false;
        clock.on_read = [&] {
          if (!raised && clock.now > seconds(1.5)) {
            raised = true;
            ::raise(SIGTERM);
          }
        };
        backend.add_extended(F1, seconds(0.1));  // keys waiting at the start are discarded
        backend.add_keys("\x1b", seconds(60));
        keyer_main({}, con, devices, dir.path);
        std::exit(0);  // not reached: the signal ends the run
      },
      testing::ExitedWithCode(128 + SIGTERM), "");
  std::string keyed = read_file(log);
  ASSERT_FALSE(keyed.empty());
  EXPECT_EQ(keyed.back(), 8);               // released, in the middle of the message
  EXPECT_NE(keyed.find('\x01'), std::string::npos);
  EXPECT_LT(keyed.size(), 100u);
  KeyerConfig saved;
  load_config(saved, config_path(), [] { return uint8_t{99}; });
  EXPECT_EQ(saved.serial_number, 42);  // the raised number of the running contest survives
}

}  // namespace
