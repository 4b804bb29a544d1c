/* Preloaded into a keyer under test: lends a pseudo-terminal the modem lines of a serial
 * adapter (a pty refuses TIOCMBIS) and time-stamps every change of DTR, so two keyers are
 * timed by the same code at the same point.
 *   STAMP_DEVICE  the pty that stands for the adapter (matched by device number)
 *   STAMP_ALIAS   a serial device name (e.g. /dev/ttyS9) whose opening opens STAMP_DEVICE
 *                 instead: keyers that take only such names get the pty
 *   STAMP_LOG     gets "CLOCK_REALTIME-ns DTR RTS" for every call that changes a line (the
 *                 clock of the kernel's receive time stamps, so a test compares a line change
 *                 with a reply's arrival without its own scheduling in between)
 * cc -O2 -shared -fPIC -o modem_stamp_shim.so modem_stamp_shim.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int bits;

static int is_adapter(int fd) {
  static dev_t adapter;
  struct stat want, have;
  if (adapter == 0) {
    const char* device = getenv("STAMP_DEVICE");
    if (device == NULL || stat(device, &want) != 0) return 0;
    adapter = want.st_rdev;
  }
  return fstat(fd, &have) == 0 && S_ISCHR(have.st_mode) && have.st_rdev == adapter;
}

static void stamp(int before) {
  static int log = -2;
  struct timespec ts;
  char line[80];
  int n;
  if ((before & (TIOCM_DTR | TIOCM_RTS)) == (bits & (TIOCM_DTR | TIOCM_RTS))) return;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (log == -2) {
    const char* path = getenv("STAMP_LOG");
    log = path != NULL ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }
  if (log < 0) return;
  n = snprintf(line, sizeof line, "%lld %d %d\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec,
               (bits & TIOCM_DTR) != 0, (bits & TIOCM_RTS) != 0);
  if (write(log, line, (size_t)n) < 0) return;
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*real)(int, unsigned long, ...);
  va_list ap;
  void* arg;
  va_start(ap, request);
  arg = va_arg(ap, void*);
  va_end(ap);
  if (real == NULL) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) &&
      is_adapter(fd)) {
    int* p = (int*)arg;
    int before = bits;
    if (request == TIOCMGET) {
      *p = bits;
      return 0;
    }
    if (request == TIOCMSET) bits = *p;
    if (request == TIOCMBIS) bits |= *p;
    if (request == TIOCMBIC) bits &= ~*p;
    stamp(before);
    return 0;
  }
  return real(fd, request, arg);
}

static const char* aliased(const char* path) {
  const char* alias = getenv("STAMP_ALIAS");
  const char* device = getenv("STAMP_DEVICE");
  return alias != NULL && device != NULL && path != NULL && strcmp(path, alias) == 0 ? device : path;
}

int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  va_list ap;
  int mode;
  va_start(ap, flags);
  mode = va_arg(ap, int);
  va_end(ap);
  if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  return real(aliased(path), flags, mode);
}

int open64(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  va_list ap;
  int mode;
  va_start(ap, flags);
  mode = va_arg(ap, int);
  va_end(ap);
  if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
  return real(aliased(path), flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  va_list ap;
  int mode;
  va_start(ap, flags);
  mode = va_arg(ap, int);
  va_end(ap);
  if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  return real(dirfd, aliased(path), flags, mode);
}
