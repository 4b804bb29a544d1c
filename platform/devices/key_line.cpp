#include "platform/devices/key_line.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/exit_signals.h"

namespace {

int plain_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

// /proc/locks names the process holding a lock by the locked file's device and inode:
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF", the device in hexadecimal.
std::string lock_holder_from_proc(const struct stat& st) {
  char want[64];
  std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::FILE* f = std::fopen("/proc/locks", "re");
  if (f == nullptr) return "";
  char line[256];
  long pid = 0;
  while (pid == 0 && std::fgets(line, sizeof line, f) != nullptr) {
    char kind[16] = "", file[64] = "";
    long p = 0;
    if (std::sscanf(line, "%*s %15s %*s %*s %ld %63s", kind, &p, file) == 3 && std::strcmp(kind, "FLOCK") == 0 &&
        std::strcmp(file, want) == 0 && p != getpid())
      pid = p;
  }
  std::fclose(f);
  if (pid == 0) return "";
  std::string holder = "process " + std::to_string(pid);
  std::FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
  if (comm != nullptr) {
    char name[64] = "";
    if (std::fgets(name, sizeof name, comm) != nullptr) {
      name[std::strcspn(name, "\n")] = '\0';
      holder += std::string(" (") + name + ")";
    }
    std::fclose(comm);
  }
  return holder;
}

class RealKeyLineSystem : public KeyLineSystem {
 public:
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  int close(int fd) override { return ::close(fd); }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
  std::string lock_holder(int fd) override {
    struct stat st;
    return fstat(fd, &st) == 0 ? lock_holder_from_proc(st) : "";
  }
  std::string lock_holder_of(const char* path) override {
    struct stat st;
    return ::stat(path, &st) == 0 ? lock_holder_from_proc(st) : "";
  }
  RawIoctl raw_ioctl() const override { return plain_ioctl; }
};

// What the crash cleanup may touch: plain values, read inside a signal handler.
struct CrashLine {
  volatile sig_atomic_t fd = -1;
  volatile sig_atomic_t serial = 0;
  KeyLineSystem::RawIoctl volatile ioctl = nullptr;
};
CrashLine crash_lines[LPT_COUNT];

// ppdev and close() leave the pins as they are, so a crash while keyed would leave the
// transmitter keyed: write the release with nothing but ioctl.
void release_after_crash() {
  for (CrashLine& line : crash_lines) {
    int fd = line.fd;
    KeyLineSystem::RawIoctl raw = line.ioctl;
    if (fd < 0 || raw == nullptr) continue;
    if (line.serial) {
      int bits = TIOCM_DTR | TIOCM_RTS;
      raw(fd, TIOCMBIC, &bits);
    } else {
      unsigned char value = CONTROL_RELEASE;
      raw(fd, PPWCONTROL, &value);
    }
  }
}

PortKeyLine* newest_open = nullptr;

void register_exit_paths() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit(release_key_lines);
  add_crash_cleanup(release_after_crash);
}

std::string errno_text(int err) { return std::strerror(err); }

std::string open_problem(LineKind kind, int err) {
  std::string why = "cannot open: " + errno_text(err);
  if (err == EACCES || err == EPERM)
    why += kind == LineKind::serial ? " (is the user in group dialout?)" : " (is the user in group lp?)";
  if (err == ENOENT && kind == LineKind::parallel) why += " (are the parport_pc and ppdev modules loaded?)";
  return why;
}

}  // namespace

KeyLineSystem& real_key_line_system() {
  static RealKeyLineSystem sys;
  return sys;
}

LineKind line_kind_for(const std::string& device) {
  if (device == "none") return LineKind::none;
  if (device.rfind("/dev/tty", 0) == 0 || device.rfind("/dev/serial/", 0) == 0) return LineKind::serial;
  return LineKind::parallel;
}

ModemLines modem_lines_for(uint8_t control) {
  ModemLines m;
  m.dtr = (control & 0x08) == 0;
  m.rts = (control & 0x01) != 0;
  return m;
}

PortKeyLine::PortKeyLine(const KeyLineSettings& settings, Clock& clock, KeyLineSystem& sys)
    : sys_(sys), clock_(clock), log_path_(settings.log_path), log_hint_(settings.log_hint) {
  start_count_ = clock_.read_timer_counter();
  register_exit_paths();
  for (int i = 0; i < LPT_COUNT; ++i) {
    lines_[i].device = settings.devices[i];
    lines_[i].kind = line_kind_for(settings.devices[i]);
    open_line(i);
  }
  if (!log_path_.empty()) open_log();
  newest_open = this;
}

PortKeyLine::~PortKeyLine() {
  if (newest_open == this) newest_open = nullptr;
  release();
  flush_log();
  for (int i = 0; i < LPT_COUNT; ++i) close_line(i);
  if (log_fd_ >= 0) ::close(log_fd_);
}

void PortKeyLine::open_log() {
  // Only a regular file, never through a link: a FIFO would block the keyer, a link could
  // append to a file its owner never meant for this. Opened without blocking, then checked.
  struct stat st;
  bool exists = lstat(log_path_.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    log_refused_ = true;
    log_problem_ = "a symbolic link, refused";
    return;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    log_refused_ = true;
    log_problem_ = "not a regular file, refused";
    return;
  }
  log_fd_ = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (log_fd_ < 0) {
    log_refused_ = errno == ELOOP;
    log_problem_ = log_refused_ ? "a symbolic link, refused" : "cannot open: " + errno_text(errno);
    return;
  }
  if (fstat(log_fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(log_fd_);
    log_fd_ = -1;
    log_refused_ = true;
    log_problem_ = "not a regular file, refused";
  }
}

std::string PortKeyLine::refusal() const {
  for (int i = 0; i < LPT_COUNT; ++i) {
    const LineDevice& line = lines_[i];
    if (line.in_use) return "LPT" + std::to_string(i + 1) + " " + line.device + ": " + line.problem;
  }
  if (log_refused_) return "key log " + log_path_ + ": " + log_problem_;
  return "";
}

// An advisory lock first: a second keyer on the same device is told who holds it before it
// touches a line (a serial device's holder is looked for even before the open).
bool PortKeyLine::lock_line(LineDevice& line, int fd) {
  if (sys_.flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) {
    std::string holder = sys_.lock_holder(fd);
    line.in_use = true;
    line.problem = "in use by " + (holder.empty() ? std::string("another process") : holder);
  } else {
    line.problem = "opens, but cannot be locked: " + errno_text(errno);
  }
  sys_.close(fd);
  return false;
}

void PortKeyLine::open_line(int index) {
  LineDevice& line = lines_[index];
  if (line.kind == LineKind::none) return;
  if (line.kind == LineKind::parallel) {
    int fd = sys_.open(line.device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      line.problem = open_problem(line.kind, errno);
      return;
    }
    if (!lock_line(line, fd)) return;
    // Exclusive: no other driver (lp, another ppdev user) can claim the port while it is ours.
    if (sys_.ioctl(fd, PPEXCL, nullptr) < 0) {
      line.problem = "opens, but cannot be had exclusively: " + errno_text(errno);
      sys_.close(fd);
      return;
    }
    // Claiming writes the port's idle control value, which is key up.
    if (sys_.ioctl(fd, PPCLAIM, nullptr) < 0) {
      line.problem = "opens, but cannot claim the port: " + errno_text(errno);
      sys_.close(fd);
      return;
    }
    line.fd = fd;
  } else {
    // Opening a tty raises DTR and RTS by itself: the transmitter is keyed until they drop.
    // That holds for every open, also of a tty another process has open, and closing it
    // again leaves them up: a second keyer must learn of the holder before it opens, or it
    // keys the first one's transmitter behind its back.
    if (std::string holder = sys_.lock_holder_of(line.device.c_str()); !holder.empty()) {
      line.in_use = true;
      line.problem = "in use by " + holder;
      return;
    }
    // Not inherited by any program started from here: a child holding the tty open would
    // keep its lock, and keep a dead trovik's lines up past what should be the last close.
    int fd = sys_.open(line.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // EBUSY is another process's exclusive open (TIOCEXCL), one that holds no lock.
      line.in_use = errno == EBUSY;
      line.problem = line.in_use ? "in use by another process" : open_problem(line.kind, errno);
      return;
    }
    if (!lock_line(line, fd)) return;
    // Exclusive as well: any later open but root's fails with EBUSY.
    sys_.ioctl(fd, TIOCEXCL, nullptr);
    int bits = TIOCM_DTR | TIOCM_RTS;
    if (sys_.ioctl(fd, TIOCMBIC, &bits) < 0) {
      line.problem = "opens, but has no modem control lines: " + errno_text(errno);
      sys_.close(fd);
      return;
    }
    line.fd = fd;
  }
  crash_lines[index].fd = -1;  // while the other fields change
  crash_lines[index].serial = line.kind == LineKind::serial;
  crash_lines[index].ioctl = sys_.raw_ioctl();
  crash_lines[index].fd = line.fd;
}

void PortKeyLine::close_line(int index) {
  LineDevice& line = lines_[index];
  if (line.fd < 0) return;
  if (crash_lines[index].fd == line.fd) crash_lines[index].fd = -1;
  if (line.kind == LineKind::parallel) sys_.ioctl(line.fd, PPRELEASE, nullptr);
  sys_.close(line.fd);
  line.fd = -1;
}

void PortKeyLine::write_port_control(uint16_t port_base, uint8_t value) {
  log(port_base, value);
  for (int i = 0; i < LPT_COUNT; ++i)
    if (PORT_BASES[i] == port_base) key(lines_[i], value);
}

void PortKeyLine::key(LineDevice& line, uint8_t value) {
  line.written = true;
  line.last_value = value;
  if (line.fd < 0) return;
  if (line.kind == LineKind::parallel) {
    unsigned char byte = value;
    sys_.ioctl(line.fd, PPWCONTROL, &byte);
    return;
  }
  // Only lines that change are touched: on a USB adapter every change is a blocking
  // transfer of about a millisecond. PTT rises before the key and falls after it.
  ModemLines want = modem_lines_for(value);
  int rts = TIOCM_RTS;
  int dtr = TIOCM_DTR;
  if (want.rts && !line.lines.rts) sys_.ioctl(line.fd, TIOCMBIS, &rts);
  if (want.dtr != line.lines.dtr) sys_.ioctl(line.fd, want.dtr ? TIOCMBIS : TIOCMBIC, &dtr);
  if (!want.rts && line.lines.rts) sys_.ioctl(line.fd, TIOCMBIC, &rts);
  line.lines = want;
}

void PortKeyLine::release() {
  for (int i = 0; i < LPT_COUNT; ++i) {
    LineDevice& line = lines_[i];
    if (line.written && line.last_value != CONTROL_RELEASE) write_port_control(PORT_BASES[i], CONTROL_RELEASE);
  }
}

void PortKeyLine::log(uint16_t port_base, uint8_t value) {
  if (log_fd_ < 0) return;
  uint64_t us = (clock_.read_timer_counter() - start_count_) * 1000000 / TIMER_HZ;
  char text[64];
  int n = std::snprintf(text, sizeof text, "%llu 0x%x %u\n", static_cast<unsigned long long>(us),
                        static_cast<unsigned>(port_base + 2), static_cast<unsigned>(value));
  if (n > 0) pending_log_.append(text, static_cast<size_t>(n));
  // The release ends every send, so after a send the log is complete on disk.
  if (!log_deferred_ || value == CONTROL_RELEASE) flush_log();
}

void PortKeyLine::flush_log() {
  if (log_fd_ < 0 || pending_log_.empty()) return;
  // One write, not buffered in stdio: whatever ends the run, written lines are in the file.
  if (::write(log_fd_, pending_log_.data(), pending_log_.size()) < 0) log_problem_ = "write failed: " + errno_text(errno);
  pending_log_.clear();
}

void release_key_lines_from_handler() { release_after_crash(); }

void release_key_lines() {
  if (newest_open == nullptr) return;
  newest_open->release();
  newest_open->flush_log();
}

std::string describe_key_lines(const PortKeyLine& key_line) {
  std::string out;
  for (int i = 0; i < LPT_COUNT; ++i) {
    const LineDevice& line = key_line.line(i);
    char head[32];
    std::snprintf(head, sizeof head, "LPT%d (0x%X): ", i + 1, PORT_BASES[i]);
    out += head;
    switch (line.kind) {
      case LineKind::none:
        out += "none, keys nothing";
        break;
      case LineKind::parallel:
        out += line.device + ", parallel port (ppdev): ";
        break;
      case LineKind::serial:
        out += line.device + ", serial port (key on DTR, PTT on RTS): ";
        break;
    }
    if (line.kind != LineKind::none) out += line.problem.empty() ? "opens" : line.problem + ", keys nothing";
    out += '\n';
  }
  out += "Key log: ";
  if (key_line.log_path().empty())
    out += key_line.log_hint().empty() ? "off" : "off (" + key_line.log_hint() + ")";
  else
    out += key_line.log_path() + (key_line.log_problem().empty() ? "" : ": " + key_line.log_problem());
  out += '\n';
  return out;
}
