#include "platform/console/terminal_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/console/console_setup.h"

namespace {

TEST(TerminalColors, PcColoursSwapBlueAndRed) {
  const int curses_of[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // black blue green cyan red magenta brown grey
  for (int pc = 0; pc < 8; ++pc) {
    SCOPED_TRACE(pc);
    EXPECT_EQ(pc_to_curses_color(pc), curses_of[pc]);
  }
}

TEST(TerminalColors, SchemeFollowsWhatTheTerminalOffers) {
  EXPECT_EQ(choose_color_scheme(true, 256, 65536), ColorScheme::sixteen);
  EXPECT_EQ(choose_color_scheme(true, 16, 256), ColorScheme::sixteen);
  EXPECT_EQ(choose_color_scheme(true, 8, 64), ColorScheme::eight);
  EXPECT_EQ(choose_color_scheme(true, 16, 64), ColorScheme::eight) << "too few pairs for 128 attributes";
  EXPECT_EQ(choose_color_scheme(false, 0, 0), ColorScheme::none);
}

TEST(TerminalColors, SixteenColourPairs) {
  struct Case {
    uint8_t attr;
    int pair, fg, bg;
  } cases[] = {
      {0x1E, 31, 11, 4},   // yellow on blue: curses bright yellow on blue
      {0x70, 113, 0, 7},   // black on grey
      {0x4E, 79, 11, 1},   // yellow on red
      {0x07, 8, 7, 0},     // grey on black
      {0x00, 1, 0, 0},
      {0x7F, 128, 15, 7},  // the last pair
      {0x9E, 31, 11, 4},   // blink bit ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attr 0x" << std::hex << int(c.attr));
    CellColor got = cell_color(c.attr, ColorScheme::sixteen);
    EXPECT_EQ(got.pair, c.pair);
    EXPECT_EQ(got.fg, c.fg);
    EXPECT_EQ(got.bg, c.bg);
    EXPECT_FALSE(got.bold);
  }
  std::set<int> pairs;
  for (int a = 0; a < 128; ++a) pairs.insert(cell_color(static_cast<uint8_t>(a), ColorScheme::sixteen).pair);
  EXPECT_EQ(pairs.size(), 128u);
  EXPECT_EQ(*pairs.begin(), 1) << "pair 0 is the terminal's default and must not be used";
}

TEST(TerminalColors, EightColourPairsUseBoldAndKeepPairZeroForGreyOnBlack) {
  struct Case {
    uint8_t attr;
    int pair, fg, bg;
    bool bold;
  } cases[] = {
      {0x07, 0, 7, 0, false},
      {0x0F, 0, 7, 0, true},
      {0x1E, 9, 3, 4, true},
      {0x70, 63, 0, 7, false},
      {0x4E, 33, 3, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attr 0x" << std::hex << int(c.attr));
    CellColor got = cell_color(c.attr, ColorScheme::eight);
    EXPECT_EQ(got.pair, c.pair);
    EXPECT_EQ(got.fg, c.fg);
    EXPECT_EQ(got.bg, c.bg);
    EXPECT_EQ(got.bold, c.bold);
  }
  // 64 pairs, each with one meaning.
  std::map<int, std::pair<int, int>> meaning;
  for (int a = 0; a < 128; ++a) {
    CellColor c = cell_color(static_cast<uint8_t>(a), ColorScheme::eight);
    ASSERT_GE(c.pair, 0);
    ASSERT_LT(c.pair, 64);
    auto [it, fresh] = meaning.emplace(c.pair, std::make_pair(c.fg, c.bg));
    EXPECT_EQ(it->second, std::make_pair(c.fg, c.bg)) << "pair " << c.pair;
  }
  EXPECT_EQ(meaning.size(), 64u);
}

TEST(TerminalColors, NoColourShowsBrightAsBoldAndBackgroundsReversed) {
  CellColor grey = cell_color(0x07, ColorScheme::none);
  CellColor bar = cell_color(0x70, ColorScheme::none);
  CellColor white = cell_color(0x0F, ColorScheme::none);
  EXPECT_FALSE(grey.reverse || grey.bold);
  EXPECT_TRUE(bar.reverse);
  EXPECT_TRUE(white.bold);
  EXPECT_EQ(bar.pair, 0);
}

// On a terminal without colour (vt100) what the PC marks by colour must still differ from
// the blue window it sits in: not only by bold.
TEST(TerminalColors, NoColourKeepsMarksApartFromTheWindow) {
  auto shown = [](uint8_t attr) {
    CellColor c = cell_color(attr, ColorScheme::none);
    return std::make_pair(c.bold, c.reverse);
  };
  const auto window = shown(0x1F);  // white on blue: the main window and pelmora's
  EXPECT_FALSE(window.second) << "the window itself is not reverse video";
  struct Mark {
    const char* what;
    uint8_t attr;
  };
  for (Mark m : {Mark{"marked label", 0x70}, Mark{"field being edited", 0x30},
                 Mark{"keyboard field", 0x30}, Mark{"status line", 0x70}}) {
    SCOPED_TRACE(m.what);
    EXPECT_TRUE(shown(m.attr).second) << "reverse video";
    EXPECT_NE(shown(m.attr), window);
  }
}

TEST(TerminalGlyphs, FallbackWithoutUtf8) {
  struct Case {
    uint8_t byte;
    bool acs;
    char ch;
  } cases[] = {
      {'A', false, 'A'},  {0x00, false, ' '}, {0xDA, true, 'l'}, {0xBF, true, 'k'}, {0xC0, true, 'm'},
      {0xD9, true, 'j'},  {0xC4, true, 'q'},  {0xB3, true, 'x'}, {0xC9, true, 'l'}, {0xBB, true, 'k'},
      {0xC8, true, 'm'},  {0xBC, true, 'j'},  {0xCD, true, 'q'}, {0xBA, true, 'x'}, {0x18, true, '-'},
      {0x19, true, '.'},  {0x01, false, '?'}, {0x7F, false, '?'}, {0x82, false, '?'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
    FallbackGlyph g = fallback_glyph(c.byte);
    EXPECT_EQ(g.acs, c.acs);
    EXPECT_EQ(g.ch, c.ch);
  }
}

TEST(TerminalNote, ShownOnlyWhenSmallerThan80x25) {
  EXPECT_TRUE(small_terminal_note(25, 80).empty());
  EXPECT_TRUE(small_terminal_note(50, 200).empty());
  for (auto [lines, cols] : {std::pair{24, 80}, std::pair{25, 79}, std::pair{10, 40}}) {
    std::string note;
    for (const std::string& row : small_terminal_note(lines, cols)) note += row + " ";
    SCOPED_TRACE(note);
    EXPECT_NE(note.find("80x25"), std::string::npos);
    EXPECT_NE(note.find(std::to_string(cols) + "x" + std::to_string(lines)), std::string::npos);
  }
}

// Every size down to 20x3: whole words, the needed size and an ask to enlarge, in at most two
// rows that are exactly as wide as the terminal (nothing under the note shows beside it).
TEST(TerminalNote, FitsEverySizeDownTo20x3) {
  for (int lines = 3; lines <= 25; ++lines) {
    for (int cols = 20; cols <= 100; ++cols) {
      if (lines >= 25 && cols >= 80) continue;
      SCOPED_TRACE(testing::Message() << cols << "x" << lines);
      std::vector<std::string> rows = small_terminal_note(lines, cols);
      ASSERT_GE(rows.size(), 1u);
      ASSERT_LE(rows.size(), 2u);
      std::string text;  // the rows' words with single blanks between them
      for (const std::string& row : rows) {
        EXPECT_EQ(row.size(), static_cast<size_t>(cols));
        for (char ch : row + " ")
          if (ch != ' ' || (!text.empty() && text.back() != ' ')) text += ch;
      }
      EXPECT_NE(text.find("80x25"), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(cols) + "x" + std::to_string(lines)), std::string::npos) << text;
      EXPECT_NE(text.find("nlarge it."), std::string::npos) << text;
    }
  }
  // The cases seen cut before: 40 columns, 60 columns.
  EXPECT_EQ(small_terminal_note(25, 40),
            (std::vector<std::string>{" Terminal is 40x25: this program needs  ",
                                      " 80x25. Please enlarge it.              "}));
  EXPECT_EQ(small_terminal_note(3, 20),
            (std::vector<std::string>{" 20x3: needs 80x25. ", " Enlarge it.        "}));
}

// ---- The real program on a real terminal ----

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/console_test.XXXXXX";
  char* made = mkdtemp(tmpl.data());
  return made != nullptr ? made : "";
}

void remove_tree(const std::string& dir) {
  if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
}

void nap_ms(int ms) {
  timespec ts{0, static_cast<long>(ms) * 1000000};
  nanosleep(&ts, nullptr);
}

// Polls until `ok` holds or ten seconds pass: an outside program needs real time.
bool eventually(const std::function<bool()>& ok) {
  for (int i = 0; i < 500; ++i) {
    if (ok()) return true;
    nap_ms(20);
  }
  return ok();
}

std::string between(const std::string& s, const std::string& from, const std::string& to) {
  size_t a = s.find(from);
  if (a == std::string::npos) return "<no " + from + ">";
  a += from.size();
  size_t b = s.find(to, a);
  if (b == std::string::npos) return "<no " + to + ">";
  return s.substr(a, b - a);
}

struct PtyRun {
  std::string out;  // everything the program wrote to the terminal
  int status = 0;
  termios modes_after{};  // the terminal's modes once the program is gone
};

// Runs the demo on a fresh 80x25 pseudo-terminal until it ends.
PtyRun run_on_pty(const char* mode, const char* arg, const char* term = "xterm-256color") {
  PtyRun run;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) return run;
  if (child == 0) {
    setenv("TERM", term, 1);
    // ncurses itself leaks its half-made screen when newterm fails.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    execl(CONSOLE_DEMO_PATH, "console_demo", mode, arg, static_cast<char*>(nullptr));
    _exit(127);
  }
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // the child is gone
    run.out.append(buf, static_cast<size_t>(n));
  }
  waitpid(child, &run.status, 0);
  tcgetattr(master, &run.modes_after);
  close(master);
  return run;
}

// After the marker: the alternate screen is left, then DECRC puts the cursor back (after
// endwin's carriage return), and the line discipline is cooked again.
void expect_terminal_given_back(const PtyRun& run, const std::string& marker) {
  size_t m = run.out.find(marker);
  ASSERT_NE(m, std::string::npos) << run.out;
  std::string after = run.out.substr(m);
  size_t leave = after.find("\033[?1049l");
  size_t decrc = after.rfind("\0338");
  ASSERT_NE(leave, std::string::npos) << "the alternate screen is left";
  ASSERT_NE(decrc, std::string::npos);
  EXPECT_GT(decrc, leave);
  EXPECT_TRUE(run.modes_after.c_lflag & ICANON);
  EXPECT_TRUE(run.modes_after.c_lflag & ECHO);
}

// On a pseudo-terminal every byte the program writes is counted.
TEST(TerminalBackend, UnchangedScreenSendsNothing) {
  PtyRun run = run_on_pty("bytes", "1000");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
  ASSERT_EQ(WEXITSTATUS(run.status), 0) << run.out;
  EXPECT_EQ(run.out.rfind("\0337", 0), 0u) << "the cursor is saved before anything else";
  EXPECT_NE(run.out.find("\033[?1049h"), std::string::npos) << "the alternate screen is used";
  EXPECT_EQ(between(run.out, "@@STILL@@", "@@CHANGE@@"), "") << "1000 presents of the same screen";
  std::string change = between(run.out, "@@CHANGE@@", "@@END@@");
  EXPECT_NE(change.find('x'), std::string::npos);
  EXPECT_LT(change.size(), 100u) << "one changed cell costs a few bytes, not a redraw";
  expect_terminal_given_back(run, "@@END@@");
  EXPECT_NE(run.out.find("unchanged present:"), std::string::npos);
}

TEST(TerminalBackend, TerminalIsGivenBackOnExitAndOnACrash) {
  PtyRun exited = run_on_pty("exit", "3");
  ASSERT_TRUE(WIFEXITED(exited.status)) << exited.out;
  EXPECT_EQ(WEXITSTATUS(exited.status), 3);
  expect_terminal_given_back(exited, "@@DRAWN@@");

  PtyRun crashed = run_on_pty("crash", "-");
  ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.out;
  EXPECT_EQ(WTERMSIG(crashed.status), SIGABRT);
  expect_terminal_given_back(crashed, "@@DRAWN@@");
}

TEST(TerminalBackend, UnknownTerminalTypeFallsBackWithAReason) {
  PtyRun run = run_on_pty("exit", "0", "no-such-terminal");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
  EXPECT_EQ(WEXITSTATUS(run.status), 6) << run.out;
  EXPECT_NE(run.out.find("no terminal: the terminal type in TERM is unknown"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\033[?1049h"), std::string::npos) << "no screen was taken";
}

TEST(ConsoleSetupDeathTest, NotATerminalIsHeadless) {
  EXPECT_EXIT(
      {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        BackendChoice choice = open_console_backend();
        bool headless = choice.kind == BackendKind::headless && !choice.backend->waits_for_keys();
        _exit(headless && !choice.note.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The program under tmux: what a user sees and what a user's keys become.
struct TmuxTest : ::testing::Test {
  std::string dir;
  bool started = false;

  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::ofstream conf(dir + "/tmux.conf");
    conf << "set -g default-terminal tmux-256color\n"
            "set -g default-shell /bin/sh\n"
            "set -s escape-time 0\n"
            "set -g status off\n";
  }
  void TearDown() override {
    if (started) tmux("kill-server");
    remove_tree(dir);
  }

  std::string tmux(const std::string& args) {
    // A server of our own on a socket in our own directory: nothing else is touched, and
    // nothing is left behind.
    std::string cmd = "env -u TMUX tmux -S '" + dir + "/tmux.socket' -f '" + dir + "/tmux.conf' " + args + " 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  // Runs the demo in a fresh 80x25 session; the shell prints BEFORE first and the exit status
  // after, so the line shows where the cursor came back.
  void start(const std::string& lang) {
    std::string shell = "printf BEFORE; LANG=" + lang + " " + CONSOLE_DEMO_PATH + " show " + dir +
                        "; echo EXIT=\\$?; sleep 600";
    tmux("new-session -d -x 80 -y 25 -s demo \"" + shell + "\"");
    started = true;
  }
  std::string screen(bool with_colours = false) {
    return tmux(std::string("capture-pane -p ") + (with_colours ? "-e " : "") + "-t demo");
  }
  bool screen_has(const std::string& s, bool with_colours = false) {
    return screen(with_colours).find(s) != std::string::npos;
  }
  std::string keys() { return read_file(dir + "/keys"); }
};

TEST_F(TmuxTest, DrawsColoursAndGlyphsDecodesKeysAndRestoresOnSigterm) {
  start("C.UTF-8");
  ASSERT_TRUE(eventually([&] { return screen_has("READY"); })) << screen();

  std::string coloured = screen(true);
  EXPECT_NE(coloured.find("\033[93m\033[44mA"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\033[30m\033[47mB"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\033[93m\033[41mC"), std::string::npos) << coloured;
  std::string plain = screen();
  EXPECT_NE(plain.find(" ╔═════╗\n ║☺▲⌂↑↓║\n ╚═════╝\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find(" ┌─┐\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("BOTTOM" + std::string(73, ' ') + "Z"), std::string::npos) << "the bottom-right cell";

  // One key per send, each in a form a terminal sends: F1, Shift+F1, Alt+H as Esc+h, è (which
  // is 'h' with bit 7 set, but a letter in UTF-8: code page 437's 138), an escape sequence
  // nobody knows, Backspace, Home, End, then a lone Esc.
  const char* sends[] = {"F1", "S-F1", "M-h", "-l è", "-H 1b 5b 39 39 7e", "BSpace", "Home", "End", "Escape"};
  for (const char* s : sends) tmux(std::string("send-keys -t demo ") + s);
  const std::string expected = "0 59 0 84 0 35 138 8 0 71 0 79 27 ";
  EXPECT_TRUE(eventually([&] { return keys() == expected; })) << keys();

  tmux("resize-window -t demo -x 70 -y 24");
  EXPECT_TRUE(eventually([&] { return screen_has("Terminal is 70x24"); })) << screen();
  tmux("resize-window -t demo -x 80 -y 25");
  EXPECT_TRUE(eventually([&] {
    std::string s = screen();
    return s.find("Terminal is") == std::string::npos && s.find("BOTTOM") != std::string::npos;
  })) << screen();

  int pid = std::atoi(read_file(dir + "/pid").c_str());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // The main screen is back with nothing of the program on it, and the cursor is back in
  // its column: the shell's next words follow BEFORE on the same line.
  EXPECT_TRUE(eventually([&] { return screen_has("BEFOREEXIT=143"); })) << screen();
  EXPECT_EQ(screen().find("READY"), std::string::npos) << screen();
}

TEST_F(TmuxTest, WithoutUtf8FramesUseLineDrawingCharacters) {
  start("C");
  ASSERT_TRUE(eventually([&] { return screen_has("READY"); })) << screen();
  // tmux shows line-drawing cells by their VT100 letters.
  std::string plain = screen();
  EXPECT_NE(plain.find("lqqqqqk"), std::string::npos) << plain;
  EXPECT_NE(plain.find("mqqqqqj"), std::string::npos) << plain;
  EXPECT_NE(plain.find("lqk"), std::string::npos) << plain;
  // Outside UTF-8 a byte with bit 7 set may be Alt: 'h' | 0x80 is Alt+H.
  tmux("send-keys -t demo F1");
  tmux("send-keys -t demo -H e8");
  EXPECT_TRUE(eventually([&] { return keys() == "0 59 0 35 "; })) << keys();
  int pid = std::atoi(read_file(dir + "/pid").c_str());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(eventually([&] { return screen_has("BEFOREEXIT=129"); })) << screen();
}

}  // namespace
