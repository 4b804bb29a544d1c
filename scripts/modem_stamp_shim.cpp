// Preloaded into a keyer under bench: lends a pseudo-terminal the modem lines of a serial
// adapter (a pty answers TIOCMBIS with ENOTTY) and time-stamps every modem-line call, so two
// keyers are measured by the same code at the same point: the moment they ask for a line.
//
// STAMP_SHIM_DEVICE: the device standing for the adapter (matched by device number).
// STAMP_SHIM_ALIAS: optional, a serial device name (e.g. /dev/ttyS9) whose opening opens
// STAMP_SHIM_DEVICE instead, for keyers that take only such names.
// STAMP_SHIM_LOG: gets one line per call: nanoseconds, the call, then the DTR and RTS levels
// after it. The clock is CLOCK_MONOTONIC, or CLOCK_REALTIME with STAMP_SHIM_CLOCK=realtime
// (the clock of the kernel's receive time stamps, so a line change can be compared with a
// datagram's arrival). Built by scripts/bench_keying.sh and the cwdaemon comparison test:
//   c++ -O2 -shared -fPIC -o modem_stamp_shim.so modem_stamp_shim.cpp -ldl
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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

std::atomic<int> modem_bits{0};

bool is_adapter(int fd) {
  static dev_t adapter = 0;
  if (adapter == 0) {
    const char* device = std::getenv("STAMP_SHIM_DEVICE");
    struct stat want;
    if (device == nullptr || ::stat(device, &want) != 0 || !S_ISCHR(want.st_mode)) return false;
    adapter = want.st_rdev;
  }
  struct stat have;
  return ::fstat(fd, &have) == 0 && S_ISCHR(have.st_mode) && have.st_rdev == adapter;
}

// Opened once: the stamp is taken before the write, and the write is one short system call.
int log_fd() {
  static int fd = -2;
  if (fd == -2) {
    const char* path = std::getenv("STAMP_SHIM_LOG");
    fd = path != nullptr ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }
  return fd;
}

const char* request_name(unsigned long request) {
  switch (request) {
    case TIOCMBIS: return "BIS";
    case TIOCMBIC: return "BIC";
    case TIOCMSET: return "SET";
    default: return "GET";
  }
}

clockid_t stamp_clock() {
  static const clockid_t clock = [] {
    const char* name = std::getenv("STAMP_SHIM_CLOCK");
    return name != nullptr && std::strcmp(name, "realtime") == 0 ? CLOCK_REALTIME : CLOCK_MONOTONIC;
  }();
  return clock;
}

int modem_call(unsigned long request, int* arg) {
  timespec ts;
  clock_gettime(stamp_clock(), &ts);
  int bits = arg != nullptr ? *arg : 0;
  int now = 0;
  switch (request) {
    case TIOCMBIS: now = modem_bits.fetch_or(bits) | bits; break;
    case TIOCMBIC: now = modem_bits.fetch_and(~bits) & ~bits; break;
    case TIOCMSET: modem_bits = bits; now = bits; break;
    default:
      now = modem_bits;
      if (arg != nullptr) *arg = now;
      break;
  }
  int fd = log_fd();
  if (fd >= 0) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "%lld %s %d %d\n",
                          static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec, request_name(request),
                          (now & TIOCM_DTR) != 0, (now & TIOCM_RTS) != 0);
    if (n > 0 && ::write(fd, line, static_cast<size_t>(n)) < 0) {
      // The log only shows what happened; nothing to do.
    }
  }
  return 0;
}

const char* aliased(const char* path) {
  const char* alias = std::getenv("STAMP_SHIM_ALIAS");
  const char* device = std::getenv("STAMP_SHIM_DEVICE");
  return alias != nullptr && device != nullptr && path != nullptr && std::strcmp(path, alias) == 0 ? device : path;
}

using OpenFunction = int (*)(const char*, int, ...);

int open_aliased(const char* real_name, const char* path, int flags, int mode) {
  auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, real_name));
  return real(aliased(path), flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, int) : 0;
  va_end(ap);
  return open_aliased("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, int) : 0;
  va_end(ap);
  return open_aliased("open64", path, flags, mode);
}

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, int) : 0;
  va_end(ap);
  static auto real = reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat"));
  return real(dirfd, aliased(path), flags, mode);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  bool modem = request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET || request == TIOCMGET;
  if (modem && is_adapter(fd)) return modem_call(request, static_cast<int*>(arg));
  return real_ioctl()(fd, request, arg);
}
