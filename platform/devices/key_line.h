// The real key line: the control byte of LPT1..LPT3 goes to a parallel port through ppdev,
// or to a serial port's modem lines (key on DTR, PTT on RTS), or nowhere. Each device is
// opened once at start and kept; a device that cannot be opened keys nothing, and the reason
// is kept for the devices report.
#pragma once

#include <cstdint>
#include <string>

#include "platform/devices/devices.h"

// The calls the key line makes on its devices; tests put a recorder here to check the exact
// sequence. The real one is the plain system calls.
class KeyLineSystem {
 public:
  virtual ~KeyLineSystem() = default;
  virtual int open(const char* path, int flags) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual int close(int fd) = 0;
  virtual int flock(int fd, int operation) = 0;
  // Who holds the lock on `fd`'s device ("process 1234 (trovik)"), or "" where it cannot tell.
  virtual std::string lock_holder(int fd) = 0;
  // The same for the device at `path`, without opening it.
  virtual std::string lock_holder_of(const char* path) = 0;
  // What the crash cleanup calls from inside a signal handler: a plain function, which must
  // be async-signal-safe.
  using RawIoctl = int (*)(int fd, unsigned long request, void* arg);
  virtual RawIoctl raw_ioctl() const = 0;
};
KeyLineSystem& real_key_line_system();

// The program reads these from its own settings and passes them in.
struct KeyLineSettings {
  // LPT1..LPT3: a device path or "none".
  std::string devices[LPT_COUNT] = {"/dev/parport0", "/dev/parport1", "/dev/parport2"};
  std::string log_path;  // empty: no key log
  std::string log_hint;  // how a user turns the key log on, shown in the report while it is off
};

enum class LineKind { none, parallel, serial };
// "none", a serial port (/dev/tty*, /dev/serial/*) or else a ppdev parallel port.
LineKind line_kind_for(const std::string& device);

// What a serial interface's modem lines show for a control byte, read as the parallel port's
// pins would be: SELECT IN (bit 3, inverted on pin 17) is the key, STROBE (bit 0, inverted on
// pin 1) is low from a send's first write until its release, which is what PTT must follow.
struct ModemLines {
  bool dtr = false;  // key down
  bool rts = false;  // PTT
};
ModemLines modem_lines_for(uint8_t control);

struct LineDevice {
  std::string device;  // as configured
  LineKind kind = LineKind::none;
  int fd = -1;          // -1: keys nothing
  std::string problem;  // why a device keys nothing; empty when it opened
  bool in_use = false;  // held by another process: a run must not start
  bool written = false;
  uint8_t last_value = CONTROL_RELEASE;
  ModemLines lines;  // serial: the lines as last set
};

class PortKeyLine : public KeyLine {
 public:
  // Opens every configured device and the key log. `clock` times the log's lines; it and
  // `sys` must outlive the key line, and a key line still open at exit() is released then.
  PortKeyLine(const KeyLineSettings& settings, Clock& clock,
              KeyLineSystem& sys = real_key_line_system());
  ~PortKeyLine() override;  // releases, then closes
  PortKeyLine(const PortKeyLine&) = delete;
  PortKeyLine& operator=(const PortKeyLine&) = delete;

  // A base that is none of PORT_BASES keys nothing; every write is logged.
  void write_port_control(uint16_t port_base, uint8_t value) override;
  // Writes the release to every line whose last write was another value.
  void release();
  void release_all() override { release(); }

  // With deferral on, key log lines wait in memory until flush_log() or the next release
  // (8), which writes them at once. A log write costs tens of microseconds on a cold kernel
  // path; done at the start of the next sleep it no longer lengthens the unit it measures.
  void set_log_deferred(bool deferred) { log_deferred_ = deferred; }
  void flush_log();

  const LineDevice& line(int index) const { return lines_[index]; }
  const std::string& log_path() const { return log_path_; }
  const std::string& log_hint() const { return log_hint_; }
  const std::string& log_problem() const { return log_problem_; }
  // Why this key line must not key at all, in one line ("" when it may): a device another
  // process holds, or a key log that is not a regular file.
  std::string refusal() const;

 private:
  void open_line(int index);
  void open_log();
  bool lock_line(LineDevice& line, int fd);
  void close_line(int index);
  void key(LineDevice& line, uint8_t value);
  void log(uint16_t port_base, uint8_t value);

  KeyLineSystem& sys_;
  Clock& clock_;
  uint64_t start_count_ = 0;
  LineDevice lines_[LPT_COUNT];
  std::string log_path_;
  std::string log_hint_;
  std::string log_problem_;
  bool log_refused_ = false;
  int log_fd_ = -1;
  bool log_deferred_ = false;
  std::string pending_log_;
};

// Releases the most recently opened PortKeyLine, if one is open. Also run at process exit.
void release_key_lines();
// The release of every open line with nothing but ioctl, for a signal handler; not logged.
void release_key_lines_from_handler();

// The --ports lines of the key line: each LPT's device, whether it opens and why not, and
// the key log.
std::string describe_key_lines(const PortKeyLine& key_line);
