#include "trovik/keyer/winkeyer_pty.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/exit_signals.h"

namespace {

// The link to remove when the process ends, whichever way it ends: std::exit on a signal
// skips the destructors of main's objects, and a crash runs only async-signal-safe cleanups.
char g_link[PATH_MAX] = "";
char g_device[PATH_MAX] = "";

void remove_link() {
  if (g_link[0] == '\0') return;
  char target[PATH_MAX];
  ssize_t n = readlink(g_link, target, sizeof target - 1);
  // Only our own link: another trovik may have taken the path since.
  if (n > 0) {
    target[n] = '\0';
    if (std::strcmp(target, g_device) == 0) unlink(g_link);
  }
  g_link[0] = '\0';
}

bool fits(const std::string& s) { return s.size() < PATH_MAX; }

}  // namespace

WinkeyerPty::~WinkeyerPty() {
  remove_link();
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

bool WinkeyerPty::open(const std::string& path, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = "--winkeyer " + path + ": exists and is not a symbolic link; give a free path";
    return false;
  }
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname(master_) == nullptr) {
    *error = std::string("--winkeyer: cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  device_ = ptsname(master_);
  slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ >= 0) {
    // Raw bytes both ways until the host sets its own line (1200 8N2, raw, as it does).
    termios t{};
    if (tcgetattr(slave_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(slave_, TCSANOW, &t);
    }
  }
  // Made under a temporary name and renamed, so the path is never missing while replaced.
  const std::string temporary = path + ".trovik-" + std::to_string(getpid());
  if (!fits(path) || !fits(device_) || symlink(device_.c_str(), temporary.c_str()) != 0 ||
      rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "--winkeyer " + path + ": cannot make the link: " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  path_ = path;
  std::strcpy(g_link, path.c_str());
  std::strcpy(g_device, device_.c_str());
  static bool registered = false;
  if (!registered) {
    std::atexit(remove_link);
    add_crash_cleanup(remove_link);
    registered = true;
  }
  return true;
}

std::string WinkeyerPty::read_waiting() {
  std::string in;
  if (master_ < 0) return in;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  return in;
}

void WinkeyerPty::discard_unread() {
  if (slave_ >= 0) tcflush(slave_, TCIFLUSH);
}

void WinkeyerPty::write(const std::string& bytes) {
  if (master_ < 0 || bytes.empty()) return;
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
}

std::string describe_winkeyer(const std::string& path) {
  if (path.empty()) return "WinKeyer: off (trovik --winkeyer PATH makes a pseudo-terminal for WinKeyer hosts)\n";
  std::string now = "free";
  char target[PATH_MAX];
  struct stat st;
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n > 0) {
    target[n] = '\0';
    now = std::string("a link to ") + target + " (another trovik's, or a stale one: replaced)";
  } else if (lstat(path.c_str(), &st) == 0) {
    now = "taken by something that is not a link: trovik would refuse it";
  }
  return "WinKeyer: pseudo-terminal linked at " + path + " when trovik starts; now " + now + "\n";
}
