// A test-only program that puts a known screen on the real terminal and records the keys it
// decodes, for the tests that drive it under tmux or on a pseudo-terminal.
//   console_demo show <dir>  draw the test screen, write <dir>/pid, append every key byte to
//                            <dir>/keys in decimal; runs until a signal ends it.
//   console_demo bytes <n>   draw, then present n unchanged screens and one changed cell,
//                            writing a marker between the steps so a reader can count bytes.
//   console_demo exit <code> draw, then exit(code) with the terminal still taken.
//   console_demo crash -     draw, then abort().
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/console/console_setup.h"

namespace {

void put(Console& con, int x, int y, const char* text, uint8_t attr) {
  goto_xy(con, x, y);
  for (const char* p = text; *p != '\0'; ++p) {
    write_cell(con, static_cast<uint8_t>(*p), attr);
    goto_xy(con, where_x(con) + 1, y);
  }
}

void draw_test_screen(Console& con) {
  con.attr = 0x07;
  clear_window(con);
  put(con, 1, 1, "READY", 0x07);
  put(con, 3, 3, "A", 0x1E);
  put(con, 4, 3, "B", 0x70);
  put(con, 5, 3, "C", 0x4E);
  // A double frame around PC glyphs that are control codes elsewhere.
  put(con, 2, 5, "\xC9\xCD\xCD\xCD\xCD\xCD\xBB", 0x1F);
  put(con, 2, 6, "\xBA\x01\x1E\x7F\x18\x19\xBA", 0x1F);
  put(con, 2, 7, "\xC8\xCD\xCD\xCD\xCD\xCD\xBC", 0x1F);
  put(con, 2, 9, "\xDA\xC4\xBF", 0x07);
  put(con, 1, 25, "BOTTOM", 0x07);
  goto_xy(con, 80, 25);
  write_cell(con, 'Z', 0x07);  // the corner a terminal cannot move past
  goto_xy(con, 10, 12);
}

void write_marker(const char* m) {
  if (write(STDOUT_FILENO, m, std::strlen(m)) < 0) std::exit(3);
}

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int show(Console& con, const std::string& dir) {
  std::string pid = std::to_string(getpid());
  int fd = open((dir + "/pid").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, pid.data(), pid.size()) < 0) return 4;
  close(fd);
  draw_test_screen(con);
  std::string keys_path = dir + "/keys";
  for (;;) {
    std::string key = std::to_string(read_key(con)) + " ";
    int k = open(keys_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (k < 0 || write(k, key.data(), key.size()) < 0) return 5;
    close(k);
  }
}

int64_t g_unchanged_ns = 0;

int count_bytes(Console& con, int presents) {
  draw_test_screen(con);
  present_now(con);
  write_marker("@@STILL@@");
  int64_t start = now_ns();
  for (int i = 0; i < presents; ++i) present_now(con);
  g_unchanged_ns = presents > 0 ? (now_ns() - start) / presents : 0;
  write_marker("@@CHANGE@@");
  goto_xy(con, 40, 20);
  write_cell(con, 'x', 0x1E);
  present_now(con);
  write_marker("@@END@@");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: console_demo show <dir> | bytes <count> | exit <code> | crash -\n");
    return 2;
  }
  std::string mode = argv[1];
  int rc = 0;
  {
    BackendChoice choice = open_console_backend();
    if (choice.kind != BackendKind::terminal) {
      std::fprintf(stderr, "no terminal: %s\n", choice.note.c_str());
      return 6;
    }
    Console con;
    con.backend = choice.backend.get();
    if (mode == "show") {
      rc = show(con, argv[2]);
    } else if (mode == "bytes") {
      rc = count_bytes(con, std::atoi(argv[2]));
    } else {
      draw_test_screen(con);
      present_now(con);
      write_marker("@@DRAWN@@");
      if (mode == "exit") std::exit(std::atoi(argv[2]));  // the terminal is given back at exit
      if (mode == "crash") std::abort();
    }
  }  // the backend gives the terminal back as it goes
  if (mode == "bytes") std::fprintf(stderr, "unchanged present: %.2f us\n", static_cast<double>(g_unchanged_ns) / 1000.0);
  return rc;
}
