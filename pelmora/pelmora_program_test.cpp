// Runs the built pelmora as a user or a script would, each case in a fresh temporary
// directory, with standard input and output not a terminal (no window, no wait).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "pelmora/test_files.h"

namespace {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `cwd`; env entries are added to (or, empty, removed from) the
// environment.
Result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const std::map<std::string, std::string>& env = {}) {
  std::string out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(120);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(121);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    unsetenv("PELMORA_FREE_MEMORY");
    for (auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(122);
  }
  Result r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return r;
}

Result pelmora(const std::vector<std::string>& args, const std::string& cwd,
               const std::map<std::string, std::string>& env = {}) {
  return run_program(PELMORA_PATH, args, cwd, env);
}

std::string generated_export(int lines, int seed, bool bands_only) {
  TempDir tmp;
  std::vector<std::string> args = {std::to_string(lines), std::to_string(seed)};
  if (bands_only) args.push_back("--bands-only");
  Result r = run_program(GEN_EXPORT_PATH, args, tmp.path);
  EXPECT_EQ(r.code, 0);
  return r.out;
}

const char* const BUCKETS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The 36 files of a run, and a check that the directory holds nothing else.
std::map<char, std::string> lookup_files(const std::string& dir) {
  std::map<char, std::string> files;
  for (const char* c = BUCKETS; *c != '\0'; ++c) {
    std::string name = dir + "/" + *c + ".TXT";
    EXPECT_TRUE(file_exists(name)) << name;
    files[*c] = read_file(name);
  }
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 36u) << "no run file or anything else is left";
  return files;
}

TEST(PelmoraProgram, HelpPrintsTheUsageOfUsageMdAndVersionTheVersion) {
  std::string md = read_file(USAGE_MD_PATH);
  size_t from = md.find("```text\n");
  size_t to = md.rfind("```");
  ASSERT_NE(from, std::string::npos);
  std::string usage = md.substr(from + 8, to - from - 8);
  TempDir tmp;
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    Result r = pelmora({flag}, tmp.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
  }
  Result r = pelmora({"--version"}, tmp.path);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "pelmora 1.2.0\n");
}

TEST(PelmoraProgram, EachOwnExitCodeWithOneLineOnStandardError) {
  const std::string line = export_line("05-May-23", "1200", "14.250", "SSB", "K1AB");
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> setup;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"no arguments", nullptr, {}, 1},
      {"two arguments", nullptr, {"./EXPORT.TXT", "5"}, 1},
      {"column not an integer, export missing", nullptr, {"./EXPORT.TXT", "5x", "5"}, 2},
      {"row not an integer", [&](auto& d) { write_file(d + "/EXPORT.TXT", line); }, {"./EXPORT.TXT", "5", "5.0"}, 3},
      {"missing export", nullptr, {"./EXPORT.TXT", "5", "5"}, 4},
      {"read-only export",
       [&](auto& d) {
         write_file(d + "/EXPORT.TXT", line);
         chmod((d + "/EXPORT.TXT").c_str(), 0444);
       },
       {"./EXPORT.TXT", "5", "5"}, 4},
      {"no / in the path", [&](auto& d) { write_file(d + "/EXPORT.TXT", line); }, {"EXPORT.TXT", "5", "5"}, 5},
      {"no . in the file name", [&](auto& d) { write_file(d + "/EXPORT", line); }, {"./EXPORT", "5", "5"}, 6},
      {"empty base name", [&](auto& d) { write_file(d + "/.TXT", line); }, {"./.TXT", "5", "5"}, 6},
      {"a file where the directory would be",
       [&](auto& d) {
         write_file(d + "/EXPORT.TXT", line);
         write_file(d + "/EXPORT", "not a directory");
       },
       {"./EXPORT.TXT", "5", "5"}, 7},
      {"a symbolic link where the directory would be",
       [&](auto& d) {
         write_file(d + "/EXPORT.TXT", line);
         mkdir((d + "/elsewhere").c_str(), 0777);
         write_file(d + "/elsewhere/OLD.DAT", "stays");
         symlink((d + "/elsewhere").c_str(), (d + "/EXPORT").c_str());
       },
       {"./EXPORT.TXT", "5", "5"}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    write_file(tmp.path + "/OTHER.DAT", "a file of the user's");
    if (c.setup) c.setup(tmp.path);
    Result r = pelmora(c.args, tmp.path);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("pelmora: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_file(tmp.path + "/OTHER.DAT"), "a file of the user's");  // nothing deleted
    if (file_exists(tmp.path + "/elsewhere")) {
      EXPECT_EQ(read_file(tmp.path + "/elsewhere/OLD.DAT"), "stays");
    }
  }
}

TEST(PelmoraProgram, FileFailuresAreTheIoErrorStop) {
  const std::string lines = export_line("05-May-23", "1200", "14.250", "SSB", "K1AB") +
                            export_line("05-May-23", "1100", "14.250", "SSB", "K1AB") +
                            export_line("05-May-23", "1200", "14.250", "SSB", "0A1");
  struct Case {
    const char* what;
    const char* planted;  // in the output directory
    bool symbolic_link;
    std::map<std::string, std::string> env;
    int code;
    const char* place;
  } cases[] = {
      {"read-only bucket file", "0.TXT", false, {}, 13, "create %/EXPORT/0.TXT"},
      {"symbolic link as a bucket file", "0.TXT", true, {}, 40, "create %/EXPORT/0.TXT"},
      {"symbolic link as a run file", "temp1.txt", true, {{"PELMORA_FREE_MEMORY", "144"}}, 40,
       "create %/EXPORT/temp1.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    write_file(tmp.path + "/EXPORT.TXT", lines);
    mkdir((tmp.path + "/EXPORT").c_str(), 0777);
    std::string planted = tmp.path + "/EXPORT/" + c.planted;
    write_file(tmp.path + "/target", "outside");
    if (c.symbolic_link) {
      symlink((tmp.path + "/target").c_str(), planted.c_str());
    } else {
      write_file(planted, "kept");
      chmod(planted.c_str(), 0444);  // root would write it; the file layer refuses it
    }
    Result r = pelmora({tmp.path + "/EXPORT.TXT", "17", "6"}, tmp.path, c.env);
    std::string place = c.place;
    place.replace(place.find('%'), 1, tmp.path);
    char expected[32];
    std::snprintf(expected, sizeof expected, "Runtime error %03d at ", c.code);
    EXPECT_EQ(r.out, expected + place + ".\n");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(read_file(tmp.path + "/target"), "outside");
    if (!c.symbolic_link) {
      EXPECT_EQ(read_file(planted), "kept");
    }
    if (std::string(c.planted) == "0.TXT") {
      EXPECT_FALSE(file_exists(tmp.path + "/EXPORT/1.TXT"));  // stopped before any write
    }
  }
}

TEST(PelmoraProgram, BuildsTheSortedLookupFiles) {
  std::string e = export_line("17-Jul-23", "1530", "14.250", "SSB", "K1AB") +
                  export_line("03-Jan-99", "0815", "7.012", "CW", "K1AB") +
                  export_line("17-Jul-23", "1530", "14.025", "SSB", "K1AB") +  // equal key: after
                  export_line("01-Feb-05", "2200", "12.5", "PSK31", "K1A") +
                  export_line("12-Dec-12", "0000", "144.30", "FM", "9A2AA") +
                  export_line("12-Dec-11", "0000", "3.7", "RTTY", "9A2AA") +
                  export_line("30-Jun-01", "1200", "21.300", "SSTV", "DL1ABC") +  // alone: as split
                  export_line("01-Jan-00", "0001", "28.5", "SSB", "k1low") + "\x1a";
  TempDir tmp;
  write_file(tmp.path + "/EXPORT.TXT", e);
  mkdir((tmp.path + "/EXPORT").c_str(), 0777);
  write_file(tmp.path + "/EXPORT/K.TXT", "stale lookup file");
  Result r = pelmora({tmp.path + "/EXPORT.TXT", "17", "6"}, tmp.path);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");  // headless: nothing drawn
  EXPECT_EQ(r.err, "pelmora: lines skipped: 1 (their call sign starts with a character that has no lookup file)\n");
  std::map<char, std::string> expected;
  for (const char* c = BUCKETS; *c != '\0'; ++c) expected[*c] = "";
  // K1A before K1AB; SSB (1) before CW (3); the two equal 20 m keys in export order.
  expected['K'] = bucket_line("01-Feb-05", "2200", "   13", "SK31", "K1A") +
                  bucket_line("17-Jul-23", "1530", "   14", " SSB", "K1AB") +
                  bucket_line("17-Jul-23", "1530", "   14", " SSB", "K1AB") +
                  bucket_line("03-Jan-99", "0815", "  7.0", "  CW", "K1AB");
  expected['9'] = bucket_line("12-Dec-11", "0000", "  3.5", "RTTY", "9A2AA") +
                  bucket_line("12-Dec-12", "0000", "  144", "  FM", "9A2AA");
  expected['D'] = bucket_line("30-Jun-01", "1200", "21.300", "SSTV", "DL1ABC");
  EXPECT_EQ(lookup_files(tmp.path + "/EXPORT"), expected);
}

TEST(PelmoraProgram, EveryMemoryBudgetGivesTheSameFiles) {
  // Frequencies in bands only: outside them the merge of a large bucket orders by the
  // rounded value, which depends on the chunk size.
  // 1200 lines: the largest bucket holds about 180, so the small budgets batch the split and
  // merge many chunks while the default sorts every bucket in memory.
  std::string e = generated_export(1200, 11, true);
  std::map<char, std::string> first;
  for (const char* budget : {"", "144", "740", "4000", "48000"}) {
    SCOPED_TRACE(std::string("PELMORA_FREE_MEMORY=") + budget);
    TempDir tmp;
    write_file(tmp.path + "/LOG.TXT", e);
    std::map<std::string, std::string> env;
    if (*budget != '\0') env["PELMORA_FREE_MEMORY"] = budget;
    Result r = pelmora({"./LOG.TXT", "1", "1"}, tmp.path, env);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    std::map<char, std::string> files = lookup_files(tmp.path + "/LOG");
    if (first.empty()) {
      first = files;
      size_t total = 0;
      for (auto& [c, content] : files) total += content.size();
      EXPECT_EQ(total, 1200u * 46);
    } else {
      EXPECT_TRUE(files == first);
    }
  }
}

}  // namespace

// Logger-style ADIF files against the fixed-width exports of the same QSOs: the same 36
// files, and what was passed over said on standard error.
TEST(PelmoraProgram, AdifFilesGiveTheFilesOfTheirExports) {
  struct Case {
    const char* name;
    std::vector<std::string> said;  // lines expected on standard error
  } cases[] = {
      {"free_text_header", {}},
      {"field_header", {}},
      {"no_header", {}},
      {"skipped",
       {"ADIF records skipped: 1 (no CALL)", "ADIF records skipped: 2 (a QSO_DATE outside 1955-2054)",
        "ADIF records skipped: 1 (the last record, which has no <EOR>)",
        "ADIF records whose FREQ is not a number of MHz (BAND used where given): 1"}},
      {"long_length", {"ADIF records skipped: 1 (the last record, whose field length runs past the end of the file)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string fixtures = ADIF_FIXTURES_DIR;
    write_file(tmp.path + "/log.adi", read_file(fixtures + "/" + c.name + ".adi"));
    write_file(tmp.path + "/export.txt", read_file(fixtures + "/" + c.name + ".txt"));
    Result adif = pelmora({"./log.adi", "1", "1"}, tmp.path);
    Result fixed = pelmora({"./export.txt", "1", "1"}, tmp.path);
    EXPECT_EQ(adif.code, 0) << adif.err;
    EXPECT_EQ(fixed.code, 0) << fixed.err;
    EXPECT_EQ(lookup_files(tmp.path + "/log"), lookup_files(tmp.path + "/export"));
    for (const std::string& line : c.said) EXPECT_NE(adif.err.find("pelmora: " + line + "\n"), std::string::npos) << line;
    if (c.said.empty()) {
      EXPECT_EQ(adif.err, "");
    }
  }
}

TEST(PelmoraProgram, PageGoesBesideTheFilesOnlyWithPage) {
  TempDir tmp;
  write_file(tmp.path + "/log.adi", read_file(std::string(ADIF_FIXTURES_DIR) + "/free_text_header.adi"));
  write_file(tmp.path + "/own.adi", read_file(std::string(ADIF_FIXTURES_DIR) + "/no_header.adi"));
  // The header's STATION_CALLSIGN names the station, or --station does.
  Result r = pelmora({"--page", "./log.adi", "1", "1"}, tmp.path, {{"SOURCE_DATE_EPOCH", "1718000000"}});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string page = read_file(tmp.path + "/log/index.html");
  EXPECT_NE(page.find("<span id=\"station\">DL1ABC</span>"), std::string::npos);
  EXPECT_NE(page.find("<span id=\"built\">2024-06-10</span>"), std::string::npos);
  EXPECT_TRUE(file_exists(tmp.path + "/log/lookup.js"));
  EXPECT_FALSE(file_exists(tmp.path + "/log/index.html.tmp"));
  r = pelmora({"--page", "--station", "<b>&", "./own.adi", "1", "1"}, tmp.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(read_file(tmp.path + "/own/index.html").find("<span id=\"station\">&lt;b&gt;&amp;</span>"), std::string::npos);
  // Without --page the directory holds the 36 files only: the old page goes with the plain files.
  r = pelmora({"./log.adi", "1", "1"}, tmp.path);
  ASSERT_EQ(r.code, 0) << r.err;
  lookup_files(tmp.path + "/log");
}
