#include "platform/base/stop_signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

int g_pipe = -1;
void note(char c) {
  if (write(g_pipe, &c, 1) < 0) _exit(90);
}
void before_stop() { note('r'); }
// A terminal library's handler, as ncurses has one: puts the screen away, and puts itself back
// as the handler when it is done.
void library_handler(int) {
  note('L');
  struct sigaction self = {};
  self.sa_handler = library_handler;
  sigemptyset(&self.sa_mask);
  sigaction(SIGTSTP, &self, nullptr);
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  // Runs `body` in a child in a process group of its own (not orphaned: its parent is in
  // the same session), which stops as a job does.
  template <typename Body>
  explicit Child(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      g_pipe = fds[1];
      setpgid(0, 0);
      _exit(body());
    }
    close(fds[1]);
    out = fds[0];
  }
  ~Child() { close(out); }
  std::string read_notes() {
    std::string s;
    char c;
    while (read(out, &c, 1) == 1) s += c;
    return s;
  }
};

TEST(StopSignals, EachStopReleasesFirstThenStopsAndCountsWhenContinued) {
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(sig);
    Child child([sig] {
      install_stop_signals(before_stop);
      raise(sig);  // stops here until SIGCONT
      note(stop_count() == 1 ? 'c' : '?');
      raise(sig);  // handled again: still ours
      note(stop_count() == 2 ? 'c' : '?');
      return 0;
    });
    ASSERT_GT(child.pid, 0);
    for (int stop = 0; stop < 2; ++stop) {
      int status = 0;
      ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
      ASSERT_TRUE(WIFSTOPPED(status)) << "the stop still happens";
      kill(child.pid, SIGCONT);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(child.read_notes(), "rcrc") << "released before each stop, counted after it";
  }
}

TEST(StopSignals, ATerminalLibrarysOwnHandlerRunsAfterTheRelease) {
  Child child([] {
    struct sigaction library = {};
    library.sa_handler = library_handler;
    sigemptyset(&library.sa_mask);
    sigaction(SIGTSTP, &library, nullptr);
    install_stop_signals(before_stop);
    raise(SIGTSTP);
    raise(SIGTSTP);  // the library put itself back; ours is in front of it again
    return stop_count() == 2 ? 0 : 1;
  });
  ASSERT_GT(child.pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(child.read_notes(), "rLrL");
}

}  // namespace
