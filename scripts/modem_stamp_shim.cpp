// Preloaded into a keyer under bench: lends a pseudo-terminal the modem lines of a serial
// adapter (a pty answers TIOCMBIS with ENOTTY) and time-stamps every modem-line call, so two
// keyers are measured by the same code at the same point: the moment they ask for a line.
//
// STAMP_SHIM_DEVICE: the device standing for the adapter (matched by device number).
// STAMP_SHIM_LOG: gets one line per call: CLOCK_MONOTONIC nanoseconds, the call, then the
// DTR and RTS levels after it. Built by scripts/bench_keying.sh:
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

int modem_call(unsigned long request, int* arg) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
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

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  bool modem = request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET || request == TIOCMGET;
  if (modem && is_adapter(fd)) return modem_call(request, static_cast<int*>(arg));
  return real_ioctl()(fd, request, arg);
}
