/*
 * Runs the headless backend on real pipes and on /dev/null, covering the three states its input
 * can be in: a byte ready, nothing there yet, and end of input. Pipe supplies the descriptors and
 * closes them again.
 */
#include "platform/console/headless_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void write_bytes(const char* s, size_t n) { ASSERT_EQ(write(fds[1], s, n), static_cast<ssize_t>(n)); }
  void close_writer() {
    close(fds[1]);
    // Marks the end as closed, so the destructor does not close the same descriptor number twice.
    fds[1] = -1;
  }
};

TEST(HeadlessBackend, KeysAreInputBytesThenEnterWithoutWaiting) {
  Pipe p;
  HeadlessBackend b(p.fds[0]);
  EXPECT_FALSE(b.waits_for_keys());
  EXPECT_FALSE(b.key_waiting(0)) << "an open, empty pipe holds no key";
  EXPECT_EQ(b.take_key_byte(), 13) << "nothing there: Enter, not a hang";
  // The length is given because the data has a zero byte in the middle.
  p.write_bytes("a\0\x3b", 3);
  EXPECT_TRUE(b.key_waiting(0));
  EXPECT_TRUE(b.key_waiting(0)) << "looking must not use the byte up";
  EXPECT_EQ(b.take_key_byte(), 'a');
  EXPECT_EQ(b.take_key_byte(), 0);
  EXPECT_TRUE(b.key_waiting(0));
  EXPECT_EQ(b.take_key_byte(), 0x3b);
  EXPECT_FALSE(b.key_waiting(0));
}

TEST(HeadlessBackend, EndOfInputIsNoKey) {
  Pipe p;
  HeadlessBackend b(p.fds[0]);
  p.write_bytes("x", 1);
  // Without this the empty pipe would merely have nothing yet; end of input needs the writer
  // closed. The x already in the pipe is still delivered.
  p.close_writer();
  EXPECT_EQ(b.take_key_byte(), 'x');
  EXPECT_FALSE(b.key_waiting(0));
  // The first call found the end by reading; this one answers from the remembered flag.
  EXPECT_FALSE(b.key_waiting(0));
  EXPECT_EQ(b.take_key_byte(), 13);

  int devnull = open("/dev/null", O_RDONLY);
  ASSERT_GE(devnull, 0);
  HeadlessBackend empty(devnull);
  EXPECT_FALSE(empty.key_waiting(0));
  EXPECT_EQ(empty.take_key_byte(), 13);
  close(devnull);
}

}  // namespace
