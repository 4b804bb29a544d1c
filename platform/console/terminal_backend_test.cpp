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
