#include "pelmora/test_files.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string padded(const std::string& s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pelmora-test-XXXXXX";
  if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string export_line(const std::string& date, const std::string& time, const std::string& freq,
                        const std::string& mode, const std::string& call) {
  return padded(date, 10) + padded(time, 6) + padded(freq, 6) + padded(mode, 5) + padded(call, 13) + "\r\n";
}

std::string bucket_line(const std::string& date, const std::string& time, const std::string& freq,
                        const std::string& mode, const std::string& call) {
  return padded(date, 10) + "  " + padded(time, 6) + padded(freq, 6) + " " + padded(mode, 5) + " " +
         padded(call, 13) + "\r\n";
}
