#include "platform/base/stop_signals.h"

#include <errno.h>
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

// A release and a library handler that leave errno as system calls do: changed.
void before_stop_spoiling_errno() {
  note('r');
  close(-1);
}
void library_handler_spoiling_errno(int) {
  note('L');
  close(-1);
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

TEST(StopSignals, TheInterruptedCodeFindsItsErrnoUnchanged) {
  // A stop can come between a failing call and the look at its errno (a terminal read that
  // found nothing, told from a lost terminal by EAGAIN).
  for (bool library : {false, true}) {
    SCOPED_TRACE(library ? "with a terminal library's handler" : "stopped by the default action");
    Child child([library] {
      if (library) {
        struct sigaction handler = {};
        handler.sa_handler = library_handler_spoiling_errno;
        sigemptyset(&handler.sa_mask);
        sigaction(SIGTSTP, &handler, nullptr);
      }
      install_stop_signals(before_stop_spoiling_errno);
      errno = EAGAIN;
      raise(SIGTSTP);
      return errno == EAGAIN ? 0 : 1;
    });
    ASSERT_GT(child.pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
    if (WIFSTOPPED(status)) {
      kill(child.pid, SIGCONT);
      ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "errno changed under the code the stop interrupted";
  }
}

}  // namespace
