// Preloaded into pelmora so that a test catches the run at an exact point, whatever the
// machine's speed or load: right after a file named STOP_SHIM_NAME appears (in any directory;
// created, or renamed to that name), pelmora stops itself with SIGSTOP, once. The script waits for the stop, makes its
// fault, and lets the run go on with SIGCONT.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenatFunction = int (*)(int, const char*, int, ...);
using RenameatFunction = int (*)(int, const char*, int, const char*);
using Renameat2Function = int (*)(int, const char*, int, const char*, unsigned);
using RenameFunction = int (*)(const char*, const char*);

std::atomic<bool> stopped{false};

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// After the named file appeared, the first time only.
void stop_if_wanted(int result, const char* path, int flags) {
  if (result < 0 || (flags & O_CREAT) == 0 || path == nullptr) return;
  const char* wanted = std::getenv("STOP_SHIM_NAME");
  if (wanted == nullptr || std::strcmp(base_name(path), wanted) != 0) return;
  if (stopped.exchange(true)) return;
  raise(SIGSTOP);
}

int call_openat(const char* symbol, int dir, const char* path, int flags, mode_t mode) {
  static OpenatFunction real_openat = reinterpret_cast<OpenatFunction>(dlsym(RTLD_NEXT, "openat"));
  static OpenatFunction real_openat64 = reinterpret_cast<OpenatFunction>(dlsym(RTLD_NEXT, "openat64"));
  OpenatFunction real = std::strcmp(symbol, "openat64") == 0 && real_openat64 != nullptr ? real_openat64 : real_openat;
  int result = real(dir, path, flags, mode);
  stop_if_wanted(result, path, flags);
  return result;
}

mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  return call_openat("openat", dir, path, flags, mode);
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  return call_openat("openat64", dir, path, flags, mode);
}

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  return call_openat("openat", AT_FDCWD, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  return call_openat("openat64", AT_FDCWD, path, flags, mode);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static RenameatFunction real = reinterpret_cast<RenameatFunction>(dlsym(RTLD_NEXT, "renameat"));
  int result = real(from_dir, from, to_dir, to);
  stop_if_wanted(result, to, O_CREAT);
  return result;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  static Renameat2Function real = reinterpret_cast<Renameat2Function>(dlsym(RTLD_NEXT, "renameat2"));
  int result = real(from_dir, from, to_dir, to, flags);
  stop_if_wanted(result, to, O_CREAT);
  return result;
}

extern "C" int rename(const char* from, const char* to) {
  static RenameFunction real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
  int result = real(from, to);
  stop_if_wanted(result, to, O_CREAT);
  return result;
}
