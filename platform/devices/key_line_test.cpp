/*
 * Checks PortKeyLine by the exact sequence of calls it makes on its devices, which a fake
 * KeyLineSystem writes down as text and can make fail. Most tests open a line on one or more LPTs,
 * clear the recorded opening calls, write control bytes and compare what follows. The key log
 * tests use real files in a temporary directory, and one test asks the real system who holds a
 * lock. The exit and crash tests run the keyed line in a child process and read what it left in a
 * file. Expected texts contain descriptor numbers, so the order of opens matters.
 */
#include "platform/devices/key_line.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/exit_signals.h"
#include "platform/testing/fake_devices.h"

namespace {

// Where the crash path's ioctls are recorded, with write() only, as a signal handler may.
int crash_record_fd = -1;
// Stands in for ioctl on the crash path, so it builds its line in a stack buffer without
// allocating. The descriptor is written as exactly two digits, which holds for 10 to 99. The
// longest line is 5 characters plus the 18 of the TIOCMBIC text, 23 of the 32 available.
int record_crash_ioctl(int fd, unsigned long request, void* arg) {
  char text[32] = "fd ";
  text[3] = static_cast<char>('0' + fd / 10);
  text[4] = static_cast<char>('0' + fd % 10);
  const char* what = "?";
  // The request is tested before the argument is read, because it decides the type behind the
  // pointer: one byte for PPWCONTROL, an int for the modem lines. A release with another value or
  // other lines leaves the question mark and fails the comparison.
  if (request == PPWCONTROL && *static_cast<unsigned char*>(arg) == 8) what = " PPWCONTROL 8\n";
  if (request == TIOCMBIC && *static_cast<int*>(arg) == (TIOCM_DTR | TIOCM_RTS)) what = " TIOCMBIC DTR|RTS\n";
  size_t n = 5;
  for (const char* p = what; *p != '\0'; ++p) text[n++] = *p;
  return static_cast<int>(write(crash_record_fd, text, n));
}

// Records every call as text; devices open at fds from 10 up unless told to fail.
class FakeKeyLineSystem : public KeyLineSystem {
 public:
  std::vector<std::string> calls;
  std::map<std::string, int> open_errors;      // path -> errno
  std::map<std::string, int> ioctl_errors;     // request name -> errno
  // Two digits from the start, as record_crash_ioctl needs. A failed open takes no number, so the
  // next device that opens gets it.
  int next_fd = 10;

  int open(const char* path, int flags) override {
    std::string f = (flags & O_ACCMODE) == O_RDWR ? "O_RDWR" : "?";
    if (flags & O_NOCTTY) f += "|O_NOCTTY";
    if (flags & O_NONBLOCK) f += "|O_NONBLOCK";
    if (flags & O_CLOEXEC) f += "|O_CLOEXEC";
    calls.push_back("open " + std::string(path) + " " + f);
    // The call is already recorded here, so failed opens appear in the expected lists too. errno
    // has to be set because open_line() builds its message from it and tells EBUSY apart from the
    // rest.
    auto it = open_errors.find(path);
    if (it != open_errors.end()) {
      errno = it->second;
      return -1;
    }
    return next_fd++;
  }
  // Only the branches for PPWCONTROL and the two TIOCMBIS/TIOCMBIC requests read the argument; the
  // key line passes null with the others.
  int ioctl(int fd, unsigned long request, void* arg) override {
    std::string name;
    if (request == PPCLAIM) name = "PPCLAIM";
    else if (request == PPEXCL) name = "PPEXCL";
    else if (request == TIOCEXCL) name = "TIOCEXCL";
    else if (request == PPRELEASE) name = "PPRELEASE";
    else if (request == PPWCONTROL) name = "PPWCONTROL " + std::to_string(*static_cast<unsigned char*>(arg));
    else if (request == TIOCMBIS || request == TIOCMBIC) {
      int bits = *static_cast<int*>(arg);
      name = request == TIOCMBIS ? "TIOCMBIS" : "TIOCMBIC";
      name += bits == (TIOCM_DTR | TIOCM_RTS) ? " DTR|RTS" : bits == TIOCM_DTR ? " DTR" : bits == TIOCM_RTS ? " RTS" : " ?";
    } else {
      name = "unknown";
    }
    calls.push_back(std::to_string(fd) + " " + name);
    // Errors are looked up by the request's name without its argument, so an entry for TIOCMBIC
    // matches whichever lines are being dropped. A name without a space, such as PPCLAIM, is taken
    // whole. The error then applies on every descriptor.
    auto it = ioctl_errors.find(name.substr(0, name.find(' ')));
    if (it != ioctl_errors.end()) {
      errno = it->second;
      return -1;
    }
    return 0;
  }
  int close(int fd) override {
    calls.push_back("close " + std::to_string(fd));
    return 0;
  }
  std::map<int, std::string> held_by;  // fd -> the holder a failing lock names
  int flock(int fd, int operation) override {
    calls.push_back(std::to_string(fd) + (operation == (LOCK_EX | LOCK_NB) ? " flock" : " flock ?"));
    // Only EWOULDBLOCK makes lock_line() treat the device as in use and ask for the holder;
    // another errno would be reported as a device that cannot be locked.
    if (held_by.count(fd) == 0) return 0;
    errno = EWOULDBLOCK;
    return -1;
  }
  // Not recorded, unlike the lookup by path, so a failed lock shows in the expected lists as flock
  // followed directly by close.
  std::string lock_holder(int fd) override { return held_by.count(fd) ? held_by[fd] : ""; }
  std::map<std::string, std::string> path_held_by;  // path -> the holder found without opening
  std::string lock_holder_of(const char* path) override {
    calls.push_back("holder of " + std::string(path));
    return path_held_by.count(path) ? path_held_by[path] : "";
  }
  RawIoctl raw_ioctl() const override { return record_crash_ioctl; }
};

// The default settings name three parallel ports, so the other two are switched off to keep their
// calls out of the record. The index counts from 0: only(1, ...) configures LPT2, whose base is
// 0x278.
KeyLineSettings only(int lpt, const std::string& device) {
  KeyLineSettings s;
  for (std::string& d : s.devices) d = "none";
  s.devices[lpt] = device;
  return s;
}

using Calls = std::vector<std::string>;

void write_all(KeyLine& line, uint16_t base, const std::vector<uint8_t>& values) {
  for (uint8_t v : values) line.write_port_control(base, v);
}

TEST(KeyLine, ParallelPortGetsEveryByteThroughPpdev) {
  FakeClock clock;
  FakeKeyLineSystem sys;
  {
    PortKeyLine line(only(0, "/dev/parport0"), clock, sys);
    // The lock comes before the port is claimed: claiming writes the idle control value, which
    // must not happen to a port another keyer holds.
    EXPECT_EQ(sys.calls, (Calls{"open /dev/parport0 O_RDWR|O_CLOEXEC", "10 flock", "10 PPEXCL", "10 PPCLAIM"}));
    sys.calls.clear();
    // Repeated bytes are passed on as they are; only the serial kind leaves out writes that change
    // nothing.
    write_all(line, 0x378, {9, 1, 9, 9, 9, 8});
    write_all(line, 0x278, {9, 1});  // LPT2 is none
    EXPECT_EQ(sys.calls, (Calls{"10 PPWCONTROL 9", "10 PPWCONTROL 1", "10 PPWCONTROL 9", "10 PPWCONTROL 9",
                                "10 PPWCONTROL 9", "10 PPWCONTROL 8"}));
    sys.calls.clear();
  }
  // LPT2 was left at 1, so the destructor does write its release, but key() stops at the missing
  // descriptor and no call is made.
  EXPECT_EQ(sys.calls, (Calls{"10 PPRELEASE", "close 10"})) << "released already: no second 8";
}

// For the letter E, 9 raises RTS, 1 raises DTR, the next 9 drops DTR, the two repeated 9s change
// nothing and 8 drops RTS. Six writes therefore make four calls.
TEST(KeyLine, SerialPortKeysDtrAndHoldsRtsThroughTheSend) {
  struct Case {
    const char* name;
    std::vector<uint8_t> values;
    Calls calls;
  };
  const Case cases[] = {
      {"letter E", {9, 1, 9, 9, 9, 8}, {"11 TIOCMBIS RTS", "11 TIOCMBIS DTR", "11 TIOCMBIC DTR", "11 TIOCMBIC RTS"}},
      {"Esc while key down: key up before PTT", {9, 1, 8}, {"11 TIOCMBIS RTS", "11 TIOCMBIS DTR", "11 TIOCMBIC DTR", "11 TIOCMBIC RTS"}},
      {"a dash holds the line", {9, 1, 1, 1, 9}, {"11 TIOCMBIS RTS", "11 TIOCMBIS DTR", "11 TIOCMBIC DTR"}},
      // One write that raises both lines must still raise PTT first.
      {"key down as the first write: PTT before the key", {1, 8}, {"11 TIOCMBIS RTS", "11 TIOCMBIS DTR", "11 TIOCMBIC DTR", "11 TIOCMBIC RTS"}},
      {"speed marks only", {9, 8}, {"11 TIOCMBIS RTS", "11 TIOCMBIC RTS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeKeyLineSystem sys;
    sys.next_fd = 11;
    PortKeyLine line(only(1, "/dev/ttyUSB0"), clock, sys);
    // Opening a tty raises both lines by itself; they drop at once.
    EXPECT_EQ(sys.calls, (Calls{"holder of /dev/ttyUSB0", "open /dev/ttyUSB0 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC", "11 flock", "11 TIOCEXCL", "11 TIOCMBIC DTR|RTS"}));
    sys.calls.clear();
    write_all(line, 0x278, c.values);
    EXPECT_EQ(sys.calls, c.calls);
  }
}

TEST(KeyLine, EveryExitPathReleasesAKeyedLine) {
  struct Case {
    const char* name;
    std::string device;
    uint16_t base;
    Calls after_keying;
  };
  const Case cases[] = {
      {"parallel", "/dev/parport2", 0x3BC, {"10 PPWCONTROL 8", "10 PPRELEASE", "close 10"}},
      {"serial", "/dev/ttyS0", 0x3BC, {"10 TIOCMBIC DTR", "10 TIOCMBIC RTS", "close 10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeKeyLineSystem sys;
    {
      PortKeyLine line(only(2, c.device), clock, sys);
      write_all(line, c.base, {9, 1});
      sys.calls.clear();
      // Reaches the line through newest_open, which the constructor set. The second call finds 8
      // as the last value and writes nothing, as does the destructor afterwards, so the list holds
      // a single release.
      release_key_lines();  // what exit paths call
      release_key_lines();  // twice is harmless
    }
    EXPECT_EQ(sys.calls, c.after_keying);
    sys.calls.clear();
    // The expected texts name descriptor 10, so the count starts again for the second line.
    sys.next_fd = 10;
    {
      PortKeyLine line(only(2, c.device), clock, sys);
      write_all(line, c.base, {9, 1});
    }  // the destructor releases too
    // Nothing was cleared since this line was opened, so the opening and keying calls come first
    // and only the tail is compared.
    EXPECT_EQ(std::vector<std::string>(sys.calls.end() - c.after_keying.size(), sys.calls.end()), c.after_keying);
  }
}

TEST(KeyLine, DevicesThatCannotKeySayWhy) {
  FakeClock clock;
  FakeKeyLineSystem sys;
  // Each LPT fails at a different step: LPT1 at the open, LPT2 at the claim with descriptor 10,
  // LPT3 at dropping its modem lines with descriptor 11. The last two must be closed again after
  // the failure.
  sys.open_errors["/dev/parport0"] = ENOENT;
  sys.ioctl_errors["PPCLAIM"] = EBUSY;
  sys.ioctl_errors["TIOCMBIC"] = ENOTTY;  // a pseudo-terminal has no modem lines
  KeyLineSettings s;
  s.devices[1] = "/dev/parport1";
  s.devices[2] = "/dev/ttyS1";
  s.log_hint = "KEYER_KEY_LOG=<file> records every control write";
  {
    PortKeyLine line(s, clock, sys);
    EXPECT_EQ(sys.calls, (Calls{"open /dev/parport0 O_RDWR|O_CLOEXEC", "open /dev/parport1 O_RDWR|O_CLOEXEC", "10 flock", "10 PPEXCL",
                                "10 PPCLAIM", "close 10", "holder of /dev/ttyS1", "open /dev/ttyS1 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC", "11 flock",
                                "11 TIOCEXCL", "11 TIOCMBIC DTR|RTS", "close 11"}));
    sys.calls.clear();
    // The descriptors are all -1 by now, so key() notes the value and returns before any ioctl.
    for (uint16_t base : PORT_BASES) write_all(line, base, {9, 1, 9, 8});
    EXPECT_TRUE(sys.calls.empty()) << "nothing is keyed, nothing fails towards the caller";
    EXPECT_EQ(describe_key_lines(line),
              "LPT1 (0x378): /dev/parport0, parallel port (ppdev): cannot open: No such file or directory "
              "(are the parport_pc and ppdev modules loaded?), keys nothing\n"
              "LPT2 (0x278): /dev/parport1, parallel port (ppdev): opens, but cannot claim the port: "
              "Device or resource busy, keys nothing\n"
              "LPT3 (0x3BC): /dev/ttyS1, serial port (key on DTR, PTT on RTS): opens, but has no modem "
              "control lines: Inappropriate ioctl for device, keys nothing\n"
              "Key log: off (KEYER_KEY_LOG=<file> records every control write)\n");
  }
  EXPECT_TRUE(sys.calls.empty()) << "nothing open, nothing to close";
}

TEST(KeyLine, DescribesWorkingDevices) {
  FakeClock clock;
  FakeKeyLineSystem sys;
  KeyLineSettings s;
  s.devices[1] = "/dev/ttyUSB0";
  s.devices[2] = "none";
  PortKeyLine line(s, clock, sys);
  EXPECT_EQ(describe_key_lines(line),
            "LPT1 (0x378): /dev/parport0, parallel port (ppdev): opens\n"
            "LPT2 (0x278): /dev/ttyUSB0, serial port (key on DTR, PTT on RTS): opens\n"
            "LPT3 (0x3BC): none, keys nothing\n"
            "Key log: off\n") << "no hint given, none shown";
}

// The kind is decided by the start of the path alone, without looking at the device. A path that
// is neither "none" nor under the two serial prefixes, such as /dev/keyer, counts as parallel.
TEST(KeyLine, DeviceKindFromItsPath) {
  struct Case {
    const char* device;
    LineKind kind;
  };
  const Case cases[] = {
      {"none", LineKind::none},          {"/dev/ttyS0", LineKind::serial},
      {"/dev/ttyUSB0", LineKind::serial}, {"/dev/serial/by-id/usb-FTDI-if00", LineKind::serial},
      {"/dev/parport0", LineKind::parallel}, {"/dev/keyer", LineKind::parallel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(line_kind_for(c.device), c.kind);
  }
}

// Gives each test its own directory under /tmp and removes it with its contents afterwards.
class KeyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/key_line_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir;
};

TEST(KeyLine, ADeviceAnotherProcessHoldsIsRefusedUntouched) {
  enum class Held { by_lock, by_lock_seen_before_open, by_exclusive_open };
  struct Case {
    std::string device;
    Held held;
    Calls calls;
    std::string holder;
  };
  const std::string HOLDER = "process 4321 (trovik)";
  // A tty is never opened under a holder it can see: any open raises DTR and RTS, and the
  // close of a second open leaves them up, keying the holder's transmitter.
  const std::vector<Case> cases = {
      {"/dev/parport0", Held::by_lock, {"open /dev/parport0 O_RDWR|O_CLOEXEC", "10 flock", "close 10"}, HOLDER},
      {"/dev/ttyUSB0", Held::by_lock_seen_before_open, {"holder of /dev/ttyUSB0"}, HOLDER},
      {"/dev/ttyUSB0", Held::by_lock,
       {"holder of /dev/ttyUSB0", "open /dev/ttyUSB0 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC", "10 flock", "close 10"},
       HOLDER},
      // Another program's TIOCEXCL without a lock: every open but root's fails so.
      {"/dev/ttyUSB0", Held::by_exclusive_open,
       {"holder of /dev/ttyUSB0", "open /dev/ttyUSB0 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC"}, "another process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device + " " + std::to_string(static_cast<int>(c.held)));
    FakeClock clock;
    FakeKeyLineSystem sys;
    if (c.held == Held::by_lock_seen_before_open) sys.path_held_by[c.device] = HOLDER;
    // The first device to open gets descriptor 10, so the lock fails on exactly that one.
    if (c.held == Held::by_lock) sys.held_by[10] = HOLDER;
    // No descriptor comes back from a refused open, so there is nothing to ask for a holder and
    // the report can only say "another process".
    if (c.held == Held::by_exclusive_open) sys.open_errors[c.device] = EBUSY;
    PortKeyLine line(only(1, c.device), clock, sys);
    EXPECT_EQ(sys.calls, c.calls) << "no claim, no modem line dropped under the holder";
    EXPECT_EQ(line.line(1).fd, -1);
    EXPECT_EQ(line.refusal(), "LPT2 " + c.device + ": in use by " + c.holder);
    EXPECT_NE(describe_key_lines(line).find(c.device + ", " ), std::string::npos);
    EXPECT_NE(describe_key_lines(line).find("in use by " + c.holder + ", keys nothing"), std::string::npos);
    // With the obstacles gone the same device must open. The first line is still alive here, but
    // it holds no descriptor and so does not stand in the way.
    sys.held_by.clear();
    sys.path_held_by.clear();
    sys.open_errors.clear();
    PortKeyLine free_line(only(1, c.device), clock, sys);
    EXPECT_EQ(free_line.refusal(), "");
  }
}

TEST_F(KeyLogTest, TheRealSystemNamesTheHolderOfALockByPathAndByDescriptor) {
  // A plain file is enough: flock works on it, and the holder is found in /proc/locks by device
  // and inode, whatever the kind of file.
  const std::string path = dir + "/device";
  { std::ofstream(path) << ""; }
  KeyLineSystem& sys = real_key_line_system();
  EXPECT_EQ(sys.lock_holder_of(path.c_str()), "") << "nobody holds it";
  int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  ASSERT_EQ(::flock(own, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(sys.lock_holder_of(path.c_str()), "") << "our own lock is no other holder";
  ::close(own);
  // The child reports on `ready` once it has the lock, then waits on `done`, which keeps the lock
  // held while the parent looks.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    // A flock belongs to the open file description, so the child opens the file itself to hold a
    // lock of its own.
    int fd = ::open(path.c_str(), O_RDONLY);
    char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'l' : 'x';
    if (write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) < 0) _exit(1);
    // Leaves without running the exit handlers and destructors the forked copy shares with the
    // test program.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'l');
  // The child was forked and never executed another program, so it carries the same process name
  // as the parent.
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  const std::string holder = "process " + std::to_string(child) + " (" + name + ")";
  EXPECT_EQ(sys.lock_holder_of(path.c_str()), holder) << "found without opening the device";
  // Opened without locking: the descriptor only tells which file is meant, and the lock found is
  // the child's.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(sys.lock_holder(fd), holder);
  ::close(fd);
  ASSERT_EQ(write(done[1], "e", 1), 1);
  int status = 0;
  // The lock is gone for certain only when the child has ended, so the last lookup waits for that.
  waitpid(child, &status, 0);
  for (int p : {ready[0], ready[1], done[0], done[1]}) ::close(p);
  EXPECT_EQ(sys.lock_holder_of(path.c_str()), "") << "the lock went with its holder";
}

TEST_F(KeyLogTest, OnlyARegularFileNeverThroughALink) {
  FakeClock clock;
  FakeKeyLineSystem sys;
  const std::string fifo = dir + "/fifo", target = dir + "/target", link = dir + "/link";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  { std::ofstream(target) << "keep\n"; }
  // The link points to a regular file that would be accepted under its own name, so the refusal
  // can only come from the link.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    std::string problem;
  };
  for (const Case& c : std::vector<Case>{{fifo, "not a regular file, refused"},
                                         {dir, "not a regular file, refused"},
                                         {"/dev/null", "not a regular file, refused"},
                                         {link, "a symbolic link, refused"}}) {
    SCOPED_TRACE(c.path);
    KeyLineSettings s = only(0, "none");
    s.log_path = c.path;
    PortKeyLine line(s, clock, sys);  // a FIFO without a reader must not block here
    // The refused log has no descriptor, so this write is dropped from it without an error; the
    // target's unchanged text at the end shows nothing got through the link.
    line.write_port_control(0x378, 9);
    EXPECT_EQ(line.log_problem(), c.problem);
    EXPECT_EQ(line.refusal(), "key log " + c.path + ": " + c.problem);
  }
  EXPECT_EQ(read(target), "keep\n");
}

TEST_F(KeyLogTest, OneLinePerWriteAppended) {
  FakeClock clock;
  clock.counts_per_read = 0;
  clock.now = 777;  // microseconds count from the key line's start
  FakeKeyLineSystem sys;
  KeyLineSettings s = only(0, "none");
  s.log_path = dir + "/keys.log";
  { std::ofstream(s.log_path) << "earlier run\n"; }
  {
    PortKeyLine line(s, clock, sys);
    line.write_port_control(0x378, 9);
    // The division to microseconds truncates, so the line reads 41665. Adding TIMER_HZ then adds
    // exactly 1000000.
    clock.now += 49715;  // 41665.9 us
    line.write_port_control(0x378, 1);
    clock.now += TIMER_HZ;
    line.write_port_control(0x3BC, 8);
  }  // LPT1 was left keyed: its release is logged too
  // The address logged is the control register, base + 2: 0x378 gives 0x37a and 0x3BC gives 0x3be.
  // LPT3 ended on 8 and LPT2 was never written, so the destructor adds a release for LPT1 only.
  // The earlier run's line stays because the file is opened for appending.
  EXPECT_EQ(read(s.log_path), "earlier run\n0 0x37a 9\n41665 0x37a 1\n1041665 0x3be 8\n1041665 0x37a 8\n");
  EXPECT_TRUE(sys.calls.empty());
}

TEST_F(KeyLogTest, DeferredLinesWaitForTheReleaseOrAFlush) {
  FakeClock clock;
  clock.counts_per_read = 0;
  FakeKeyLineSystem sys;
  KeyLineSettings s = only(0, "none");
  s.log_path = dir + "/keys.log";
  PortKeyLine line(s, clock, sys);
  line.set_log_deferred(true);
  write_all(line, 0x378, {9, 1});
  EXPECT_EQ(read(s.log_path), "") << "nothing written between units";
  // The release is written out at once even while deferral is on, and takes the two waiting lines
  // with it.
  line.write_port_control(0x378, 8);
  EXPECT_EQ(read(s.log_path), "0 0x37a 9\n0 0x37a 1\n0 0x37a 8\n") << "a send is complete on disk when it ends";
  write_all(line, 0x378, {9, 1});
  line.flush_log();  // what the clock does before it sleeps
  EXPECT_EQ(read(s.log_path), "0 0x37a 9\n0 0x37a 1\n0 0x37a 8\n0 0x37a 9\n0 0x37a 1\n");
  line.write_port_control(0x378, 9);
  release_key_lines();  // an exit path: the release, and what waited before it
  // A line such as "0 0x37a 9" is 10 characters with its newline, so 50 skips the five lines
  // already checked.
  EXPECT_EQ(read(s.log_path).substr(50), "0 0x37a 9\n0 0x37a 8\n");
}

// A log that cannot be opened is only reported: unlike a link or a FIFO it does not set
// log_refused_, so it is no reason for refusal() to stop the run.
TEST_F(KeyLogTest, UnwritableLogIsReported) {
  FakeClock clock;
  FakeKeyLineSystem sys;
  KeyLineSettings s = only(0, "none");
  s.log_path = dir + "/missing/keys.log";  // fails for root too
  PortKeyLine line(s, clock, sys);
  line.write_port_control(0x378, 9);
  EXPECT_NE(describe_key_lines(line).find("Key log: " + s.log_path + ": cannot open: No such file or directory"),
            std::string::npos);
}

TEST_F(KeyLogTest, ProcessExitReleasesTheLine) {
  // A run that ends with exit() while keyed (a signal taken at a poll) still releases.
  std::string log = dir + "/exit.log";
  // The block runs in a child process, which ends with status 3; the parent then reads the log the
  // child left behind.
  EXPECT_EXIT(
      {
        // Like the program's devices, none of these is destroyed: exit() skips them.
        auto* clock = new FakeClock;
        clock->counts_per_read = 0;
        auto* sys = new FakeKeyLineSystem;
        KeyLineSettings s = only(0, "none");
        s.log_path = log;
        auto* line = new PortKeyLine(s, *clock, *sys);
        line->write_port_control(0x378, 9);
        line->write_port_control(0x378, 1);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  // The final 8 comes from release_key_lines(), registered with atexit, since the destructor never
  // runs.
  EXPECT_EQ(read(log), "0 0x37a 9\n0 0x37a 1\n0 0x37a 8\n");
}

TEST_F(KeyLogTest, CrashWhileKeyedReleasesEveryLine) {
  // ppdev leaves the pins as they were when the process dies: the fatal-signal handler must
  // write the release itself.
  std::string record = dir + "/crash.txt";
  // The child must still die of SIGSEGV after the cleanup. Its memory is gone by then, so the
  // calls made in the handler are kept in a file for the parent.
  EXPECT_EXIT(
      {
        crash_record_fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        install_exit_signals();
        static FakeClock clock;
        static FakeKeyLineSystem sys;
        KeyLineSettings s;
        s.devices[1] = "/dev/ttyUSB0";
        s.devices[2] = "none";
        static PortKeyLine line(s, clock, sys);
        line.write_port_control(0x378, 1);
        line.write_port_control(0x278, 1);
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  // Descriptor 10 is the parallel port and 11 the serial one, released in LPT order; LPT3 has no
  // descriptor and is skipped. The crash path drops DTR and RTS in one call, where a normal
  // release drops the key first and PTT after it.
  EXPECT_EQ(text.str(), "fd 10 PPWCONTROL 8\nfd 11 TIOCMBIC DTR|RTS\n");
}

}  // namespace
