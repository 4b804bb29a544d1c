// Preloaded into trovik to give a pseudo-terminal the modem lines of a USB serial adapter.
// A pty has no DTR or RTS (the kernel answers TIOCMBIS with ENOTTY), so the shim keeps them
// itself, but asks the kernel first whether the tty is still there: once the pty's master
// side is closed the kernel hangs the tty up, as it does when an adapter is unplugged, and
// from then on every call fails with the kernel's own error (EIO).
//
// UNPLUG_SHIM_DEVICE: the pty slave standing for the adapter. UNPLUG_SHIM_LOG: a file that
// gets one line per modem-line call: the call, its bits, "ok" or the error, the lines after.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction real_ioctl() {
  static IoctlFunction real = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
  return real;
}

int modem_bits = 0;  // as the adapter would hold them

// The pty's name goes away with its master side, so its device number is kept once known.
bool is_adapter(int fd) {
  static dev_t adapter = 0;
  if (adapter == 0) {
    const char* device = std::getenv("UNPLUG_SHIM_DEVICE");
    struct stat want;
    if (device == nullptr || *device == '\0' || ::stat(device, &want) != 0 || !S_ISCHR(want.st_mode)) return false;
    adapter = want.st_rdev;
  }
  struct stat have;
  return ::fstat(fd, &have) == 0 && S_ISCHR(have.st_mode) && have.st_rdev == adapter;
}

const char* request_name(unsigned long request) {
  switch (request) {
    case TIOCMBIS: return "TIOCMBIS";
    case TIOCMBIC: return "TIOCMBIC";
    case TIOCMSET: return "TIOCMSET";
    default: return "TIOCMGET";
  }
}

void log_call(unsigned long request, int bits, int err) {
  const char* path = std::getenv("UNPLUG_SHIM_LOG");
  if (path == nullptr || *path == '\0') return;
  char line[128];
  int n = std::snprintf(line, sizeof line, "%s%s%s %s dtr=%d rts=%d\n", request_name(request),
                        bits & TIOCM_DTR ? " DTR" : "", bits & TIOCM_RTS ? " RTS" : "",
                        err == 0 ? "ok" : strerrorname_np(err), (modem_bits & TIOCM_DTR) != 0,
                        (modem_bits & TIOCM_RTS) != 0);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || n <= 0) return;
  if (::write(fd, line, static_cast<size_t>(n)) < 0) {
    // Nothing to do: the log only shows what happened.
  }
  ::close(fd);
}

int modem_call(int fd, unsigned long request, int* arg) {
  // Any plain tty request tells whether the tty is still there; TIOCOUTQ changes nothing.
  int queued = 0;
  if (real_ioctl()(fd, TIOCOUTQ, &queued) != 0) {
    int err = errno;
    log_call(request, request == TIOCMGET || arg == nullptr ? 0 : *arg, err);
    errno = err;
    return -1;
  }
  int bits = arg != nullptr ? *arg : 0;
  switch (request) {
    case TIOCMBIS: modem_bits |= bits; break;
    case TIOCMBIC: modem_bits &= ~bits; break;
    case TIOCMSET: modem_bits = bits; break;
    default:
      if (arg != nullptr) *arg = modem_bits;
      break;
  }
  log_call(request, request == TIOCMGET ? 0 : bits, 0);
  return 0;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  bool modem = request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET || request == TIOCMGET;
  if (modem && is_adapter(fd)) return modem_call(fd, request, static_cast<int*>(arg));
  return real_ioctl()(fd, request, arg);
}
