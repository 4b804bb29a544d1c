// The pseudo-terminal a WinKeyer host opens as its serial port, and the path that names it:
// a symbolic link made at start and removed at exit (a crash or a forced exit included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class WinkeyerPty {
 public:
  WinkeyerPty() = default;
  ~WinkeyerPty();
  WinkeyerPty(const WinkeyerPty&) = delete;
  WinkeyerPty& operator=(const WinkeyerPty&) = delete;

  // Opens the pty and links `path` to it; a stale link there is replaced, anything else at
  // `path` is left alone and refused. False with one line of reason in `error`.
  bool open(const std::string& path, std::string* error);
  bool is_open() const { return master_ >= 0; }
  int fd() const { return master_; }
  const std::string& device() const { return device_; }  // /dev/pts/N
  const std::string& path() const { return path_; }
  // What the host wrote, without waiting; empty when nothing is there.
  std::string read_waiting();
  // Drops what was written and never read (by a host that closed).
  void discard_unread();
  // Writes without blocking: a host that reads nothing loses replies, never the keyer its pace.
  void write(const std::string& bytes);

 private:
  int master_ = -1;
  int slave_ = -1;  // held open so a host that closes the port leaves the pty readable
  std::string device_;
  std::string path_;
};

// The --ports line of --winkeyer: where the link goes, and what is there now.
std::string describe_winkeyer(const std::string& path);
