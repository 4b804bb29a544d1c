// Small helpers for pelmora's tests: a fresh temporary directory, whole files, export lines.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct TempDir {
  std::string path;  // no trailing "/"
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A command line for run_pelmora: "pelmora" and the given arguments, as argc and argv.
struct Args {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  explicit Args(std::vector<std::string> a) : strings(std::move(a)) {
    strings.insert(strings.begin(), "pelmora");
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// One export line: the fields padded with blanks (or cut) to 10, 6, 6, 5 and 13 characters,
// then CR LF.
std::string export_line(const std::string& date, const std::string& time, const std::string& freq,
                        const std::string& mode, const std::string& call);
// The same QSO as a bucket line of 44 characters and CR LF, as the split writes it.
std::string bucket_line(const std::string& date, const std::string& time, const std::string& freq,
                        const std::string& mode, const std::string& call);
