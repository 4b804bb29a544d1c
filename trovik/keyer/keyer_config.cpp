#include "trovik/keyer/keyer_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "platform/base/exit_signals.h"
#include "platform/base/parse_decimal.h"
#include "trovik/morse/element_timing.h"

namespace {

constexpr int CTRL_Z = 26;  // the DOS end-of-file mark

// Reads the file through a small buffer a character at a time, so a line of any length costs
// no memory. A read that fails counts as the end of the file, as a short file does.
struct ConfigReader {
  FileSystem& fs;
  int fd;
  int64_t left;  // bytes still to be read: a file that grows while it is read still ends
  char buffer[4096] = {};
  size_t filled = 0, next = 0;
  int ahead = EOF;  // one character of look-ahead
  bool ended = false;

  int fetch() {
    if (next == filled) {
      size_t got = 0;
      size_t want = static_cast<size_t>(std::min<int64_t>(left, sizeof buffer));
      if (want == 0 || fs.read(fd, buffer, want, &got) != 0 || got == 0) return EOF;
      left -= static_cast<int64_t>(got);
      filled = got;
      next = 0;
    }
    return static_cast<unsigned char>(buffer[next++]);
  }
  int peek() {
    if (ended) return EOF;
    if (ahead == EOF) ahead = fetch();
    if (ahead == EOF || ahead == CTRL_Z) {
      ended = true;
      return EOF;
    }
    return ahead;
  }
  int take() {
    int c = peek();
    ahead = EOF;
    return c;
  }
  bool at_end() { return peek() == EOF; }

  // One line without its end (CR LF, LF or CR), cut to its first `limit` characters.
  std::string line(size_t limit) {
    std::string s;
    for (;;) {
      int c = take();
      if (c == EOF || c == '\n') break;
      if (c == '\r') {
        if (peek() == '\n') take();
        break;
      }
      if (s.size() < limit) s += static_cast<char>(c);
    }
    return s;
  }

  // A value line: one decimal integer, blanks around it allowed. Anything else, and any
  // number outside 32 bits, is 0.
  int32_t number() {
    constexpr DecimalFormat VALUE_LINE = {.blanks = " \t", .trailing_blanks = true};
    int64_t value = 0;
    parse_decimal(line(MAX_TEXT_LENGTH), VALUE_LINE, &value);
    return static_cast<int32_t>(value);
  }
};

// The 8-bit fields keep the low 8 bits of the number read, the 16-bit ones the low 16.
uint8_t low8(int32_t n) { return static_cast<uint8_t>(static_cast<uint32_t>(n) & 0xFF); }
int16_t low16(int32_t n) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(n) & 0xFFFF)); }

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool fail(std::string* error, const std::string& what, const std::string& path, int err) {
  if (error != nullptr) *error = "cannot " + what + " " + path + ": " + std::strerror(err);
  return false;
}

}  // namespace

void apply_defaults(KeyerConfig& config, const Calibrate& calibrate) {
  config.messages[BEACON_MESSAGE].clear();
  config.speed_wpm = 30;
  config.calibration_factor = calibrate();
  config.port_index = 0;
  config.serial_number = 0;
  config.beacon_interval = 0;
  config.sound_on = true;
  config.t_for_zero = false;
}

void load_config(KeyerConfig& config, const std::string& path, const Calibrate& calibrate,
                 FileSystem& fs) {
  for (std::string& m : config.messages) m.clear();
  int fd = -1;
  // Without blocking: a FIFO put in its place after the start-up check must not hang.
  if (fs.open(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, &fd) != 0) {
    apply_defaults(config, calibrate);
    return;
  }
  FileHandle file(fs, fd);
  FileInfo info;
  if (fs.info(fd, &info) != 0 || info.kind != FileKind::regular) {
    file.close_checked();
    apply_defaults(config, calibrate);
    return;
  }
  ConfigReader in{fs, fd, std::min(info.size, MAX_CONFIG_BYTES)};
  // The eleven messages are read without end tests: a short file leaves the rest empty.
  if (!in.at_end())
    for (int n = 1; n <= MESSAGE_COUNT; ++n) config.messages[n] = in.line(MAX_TEXT_LENGTH);

  // A file that ends before any value line loses every value already read: the file is
  // taken as incomplete, not as a set of choices.
  bool complete = false;
  do {
    if (in.at_end()) break;
    config.speed_wpm = low8(in.number());
    if (config.speed_wpm < 5) config.speed_wpm = 30;
    if (in.at_end()) break;
    config.calibration_factor = low8(in.number());
    if (config.calibration_factor == 0) config.calibration_factor = calibrate();
    if (in.at_end()) break;
    config.port_index = low8(in.number());
    if (config.port_index > 2) config.port_index = 0;
    if (in.at_end()) break;
    config.serial_number = low16(in.number());
    if (in.at_end()) break;
    config.beacon_interval = low16(in.number());
    if (in.at_end()) break;
    config.sound_on = low8(in.number()) != 0;
    if (in.at_end()) break;
    config.t_for_zero = low8(in.number()) != 0;
    complete = true;
  } while (false);
  file.close_checked();  // closed before the defaults' calibration; a read-only close cannot lose data
  if (!complete) apply_defaults(config, calibrate);
}

bool config_file_usable(const std::string& path, std::string* why, FileSystem& fs) {
  FileInfo info;
  if (fs.info_at(AT_FDCWD, path, true, &info) != 0 || info.kind == FileKind::regular) return true;
  const char* what = info.kind == FileKind::directory ? "a directory" : "a FIFO, a device or a socket";
  if (why != nullptr) *why = path + " is not a regular file (" + what + "): refused";
  return false;
}

std::string config_file_text(const KeyerConfig& config) {
  std::string text;
  for (int n = 1; n <= MESSAGE_COUNT; ++n) text += config.messages[n] + "\r\n";
  for (int32_t value : {int32_t{config.speed_wpm}, int32_t{config.calibration_factor},
                        int32_t{config.port_index}, int32_t{config.serial_number},
                        int32_t{config.beacon_interval}, int32_t{config.sound_on ? 255 : 0},
                        int32_t{config.t_for_zero ? 255 : 0}})
    text += std::to_string(value) + "\r\n";
  return text;
}

bool save_config(const KeyerConfig& config, const std::string& path, std::string* error, FileSystem& fs) {
  // The new file is written beside the old one and renamed over it only once it is on the
  // disk, so a full disk, a crash or a kill never leaves a truncated trovik.cfg.
  std::string temp = path + ".tmp." + std::to_string(getpid());
  fs.remove(AT_FDCWD, temp);  // a leftover of a process that had this number
  int fd = -1;
  int err = fs.open(AT_FDCWD, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666, &fd);
  if (err != 0) return fail(error, "create", temp, err);
  FileHandle file(fs, fd);
  // A forced exit before the rename removes it, so it is never left behind.
  set_unfinished_file(temp.c_str());
  auto give_up = [&](const char* what, const std::string& name, int why) {
    if (file.is_open()) file.close_checked();
    fs.remove(AT_FDCWD, temp);
    set_unfinished_file(nullptr);
    return fail(error, what, name, why);
  };
  // Keep the old file's permissions; a new file gets the usual ones (0666 less the umask).
  FileInfo old;
  if (fs.info_at(AT_FDCWD, path, true, &old) == 0) fs.change_mode(fd, old.mode);
  const std::string text = config_file_text(config);
  if ((err = write_all(fs, fd, text.data(), text.size())) != 0) return give_up("write", temp, err);
  if ((err = fs.sync(fd)) != 0) return give_up("write", temp, err);
  // EINTR from close still closes the file on Linux, and the data is already synced.
  if ((err = file.close_checked()) != 0 && err != EINTR) return give_up("write", temp, err);
  if ((err = fs.rename(AT_FDCWD, temp, AT_FDCWD, path)) != 0) return give_up("replace", path, err);
  set_unfinished_file(nullptr);
  // Make the rename itself durable; a failure here leaves a complete file either way.
  int dir_fd = -1;
  if (fs.open(AT_FDCWD, directory_of(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &dir_fd) == 0) {
    FileHandle dir(fs, dir_fd);
    fs.sync(dir_fd);
  }
  return true;
}
