#include "pelmora/bucket_files.h"

#include <cstring>

char bucket_char(int i) { return static_cast<char>(i <= 10 ? i + 47 : i + 54); }

int bucket_index(uint8_t c) { return c < 65 ? c - 47 : c - 54; }

std::string bucket_name(int i) { return std::string(1, bucket_char(i)) + ".TXT"; }

std::string bucket_file_name(const std::string& output_dir, int i) { return output_dir + bucket_name(i); }

void make_bucket_line(const char* e, char* b) {
  std::memcpy(b + 0, e + 0, 10);  // date
  b[10] = ' ';
  b[11] = ' ';
  std::memcpy(b + 12, e + 10, 6);  // time
  std::memcpy(b + 18, e + 16, 6);  // frequency
  b[24] = ' ';
  std::memcpy(b + 25, e + 22, 5);  // mode
  b[30] = ' ';
  std::memcpy(b + 31, e + 27, 13);  // call sign
}
