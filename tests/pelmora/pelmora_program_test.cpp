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
  EXPECT_EQ(r.out, "pelmora " PELMORA_VERSION "\n");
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
      {"symbolic link as a run file", "temp3.txt", true, {{"PELMORA_FREE_MEMORY", "144"}}, 40,
       "create %/EXPORT/temp3.txt"},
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

// A generated export whose every 5th call is turned into a prefixed form (EA8/K1AB,
// VP2E/K1AB, F/K1AB/P, 9A/ZZ/K1AB ...), in bands only so that the lookup files are the same
// at every memory setting.
std::string export_with_prefixed_forms(int lines, int seed) {
  std::string e = generated_export(lines, seed, true);
  const char* prefixes[] = {"EA8/", "VP2E/", "F/", "9A/ZZ/", "KH6/"};
  for (size_t at = 0, k = 0; at + 42 <= e.size(); at += 42, ++k) {
    std::string call = e.substr(at + 27, 13);
    call.erase(call.find_last_not_of(' ') + 1);
    std::string form = prefixes[k % 5] + call + (k % 3 == 0 ? "/P" : "");
    if (k % 5 != 0 || call.find('/') != std::string::npos || form.size() > 13) continue;
    form.resize(13, ' ');
    e.replace(at + 27, 13, form);
  }
  return e;
}

TEST(PelmoraProgram, PageIndexIsTheSameAtEveryMemoryBudget) {
  // About 4000 QSOs of prefixed forms: at 144 bytes they are sorted two at a time and merged
  // in passes through both run files, at 20000 in chunks of 294 merged at once.
  std::string e = export_with_prefixed_forms(20000, 5);
  std::string first;
  for (const char* budget : {"", "144", "20000"}) {
    SCOPED_TRACE(std::string("PELMORA_FREE_MEMORY=") + budget);
    TempDir tmp;
    write_file(tmp.path + "/LOG.TXT", e);
    std::map<std::string, std::string> env;
    if (*budget != '\0') env["PELMORA_FREE_MEMORY"] = budget;
    Result r = pelmora({"--page", "./LOG.TXT", "1", "1"}, tmp.path, env);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(tmp.path + "/LOG")) names.push_back(entry.path().filename());
    EXPECT_EQ(names.size(), 39u) << "no temporary file is left";
    std::string index = read_file(tmp.path + "/LOG/calls.idx");
    if (first.empty()) {
      first = index;
      // The portable list's count, in its slot (the 37th, after the header).
      int64_t count = std::stoll(index.substr(32 + 36 * 4096, 12));
      EXPECT_GT(count, 3000);
    } else {
      EXPECT_TRUE(index == first);
    }
  }
}

TEST(PelmoraProgram, PageIndexRunFileFailureIsTheIoErrorStop) {
  // A symbolic link where a run file of the index would go is never followed: the run stops
  // with the I/O error, the link's target untouched and no calls.idx written.
  std::string e = export_with_prefixed_forms(2000, 3);
  for (const char* planted : {"calls.tmp1", "calls.tmp2"}) {
    SCOPED_TRACE(planted);
    TempDir tmp;
    write_file(tmp.path + "/LOG.TXT", e);
    mkdir((tmp.path + "/LOG").c_str(), 0777);
    write_file(tmp.path + "/target", "outside");
    symlink((tmp.path + "/target").c_str(), (tmp.path + "/LOG/" + planted).c_str());
    Result r = pelmora({"--page", "./LOG.TXT", "1", "1"}, tmp.path, {{"PELMORA_FREE_MEMORY", "144"}});
    EXPECT_EQ(r.out, std::string("Runtime error 040 at create ./LOG/") + planted + ".\n");
    EXPECT_EQ(r.code, 40);
    EXPECT_EQ(read_file(tmp.path + "/target"), "outside");
    EXPECT_FALSE(file_exists(tmp.path + "/LOG/calls.idx"));
    EXPECT_TRUE(file_exists(tmp.path + "/LOG/Z.TXT"));  // the lookup files were written first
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
  EXPECT_TRUE(file_exists(tmp.path + "/log/calls.idx"));
  for (const char* temporary : {"index.html.tmp", "lookup.js.tmp", "calls.idx.tmp"})
    EXPECT_FALSE(file_exists(tmp.path + "/log/" + temporary)) << temporary;
  r = pelmora({"--page", "--station", "<b>&", "./own.adi", "1", "1"}, tmp.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(read_file(tmp.path + "/own/index.html").find("<span id=\"station\">&lt;b&gt;&amp;</span>"), std::string::npos);
  // Without --page the directory holds the 36 files only: the old page goes with the plain files.
  r = pelmora({"./log.adi", "1", "1"}, tmp.path);
  ASSERT_EQ(r.code, 0) << r.err;
  lookup_files(tmp.path + "/log");
}

namespace {

std::string fixture(const std::string& name) { return read_file(std::string(ADIF_FIXTURES_DIR) + "/" + name); }


}  // namespace

// The command line a user types: options before or after the arguments, "--", a bare file
// name, the window's place left out; anything else refused with one line before anything is
// touched.
TEST(PelmoraProgram, CommandLineAsUsersTypeIt) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* out_dir;  // where the lookup files are expected; nullptr: nowhere
    bool page;
    const char* said;  // the one line on standard error, or its start; "" for none
  } cases[] = {
      {"a bare file name, no window place", {"log.adi"}, 0, "log", false, ""},
      {"--page before a bare name", {"--page", "log.adi", "1", "1"}, 0, "log", true, ""},
      {"--page after the arguments", {"./log.adi", "1", "1", "--page"}, 0, "log", true, ""},
      {"options in between", {"./log.adi", "--station", "DL1ABC", "1", "--wait", "1"}, 0, "log", false, ""},
      {"-- before a name that starts with -", {"--", "-log.adi"}, 0, "-log", false, ""},
      {"a negative column is a number", {"./log.adi", "-1", "-$0A"}, 0, "log", false, ""},
      {"--batch", {"--batch", "log.adi"}, 0, "log", false, ""},
      {"-q is no option", {"-q", "./log.adi", "1", "1"}, 1, nullptr, false, "pelmora: unknown option \"-q\""},
      {"--foo is no option", {"./log.adi", "--foo"}, 1, nullptr, false, "pelmora: unknown option \"--foo\""},
      {"--ports is no option of pelmora", {"--ports"}, 1, nullptr, false, "pelmora: unknown option \"--ports\""},
      {"an extra argument", {"./log.adi", "1", "1", "x"}, 1, nullptr, false, "pelmora: one argument too many: \"x\""},
      {"a column without its row", {"./log.adi", "1"}, 1, nullptr, false, "pelmora: the window column \"1\" needs its row"},
      {"--station without its call", {"./log.adi", "--station"}, 1, nullptr, false, "pelmora: --station needs"},
      {"no EXPORT", {"--page"}, 1, nullptr, false, "pelmora: expected EXPORT"},
      {"an option after -- is an argument", {"./log.adi", "1", "--", "--page"}, 3, nullptr, false,
       "pelmora: the window row \"--page\" is not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    write_file(tmp.path + "/log.adi", fixture("free_text_header.adi"));
    write_file(tmp.path + "/-log.adi", fixture("free_text_header.adi"));
    Result r = pelmora(c.args, tmp.path);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    if (*c.said == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    if (c.out_dir != nullptr) {
      std::string dir = tmp.path + "/" + c.out_dir;
      if (c.page) {
        EXPECT_TRUE(file_exists(dir + "/0.TXT") && file_exists(dir + "/Z.TXT"));
      } else {
        lookup_files(dir);
      }
    } else {
      EXPECT_FALSE(file_exists(tmp.path + "/log")) << "nothing made";
      EXPECT_FALSE(file_exists(tmp.path + "/-log"));
    }
    EXPECT_EQ(file_exists(tmp.path + "/log/index.html"), c.page);
  }
}

TEST(PelmoraProgram, HelpAndVersionAnywhereAmongTheOptions) {
  TempDir tmp;
  std::string usage = pelmora({"--help"}, tmp.path).out;
  EXPECT_NE(usage.find("Usage: pelmora [OPTIONS] EXPORT [COLUMN ROW]"), std::string::npos);
  EXPECT_EQ(pelmora({"./log.adi", "1", "1", "--help"}, tmp.path).out, usage);
  EXPECT_EQ(pelmora({"--page", "-h"}, tmp.path).out, usage);
  Result v = pelmora({"--batch", "--version"}, tmp.path);
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, pelmora({"--version"}, tmp.path).out);
}

// Silent by default, as cron expects; -v says in one line what the run did.
TEST(PelmoraProgram, VerboseSaysWhatTheRunDidInOneLine) {
  TempDir tmp;
  write_file(tmp.path + "/log.adi", fixture("skipped.adi"));
  Result quiet = pelmora({"./log.adi"}, tmp.path);
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  std::map<char, std::string> files = lookup_files(tmp.path + "/log");
  size_t qsos = 0;
  for (auto& [c, content] : files) qsos += content.size() / 46;
  Result loud = pelmora({"./log.adi", "--verbose"}, tmp.path);
  ASSERT_EQ(loud.code, 0) << loud.err;
  ASSERT_EQ(loud.err.substr(0, quiet.err.size()), quiet.err) << "the same lines, then the summary";
  std::string summary = loud.err.substr(quiet.err.size());
  std::string expected = "pelmora: " + std::to_string(qsos) + " QSOs read, 11 records skipped, 36 files written to ./log/ in ";
  EXPECT_EQ(summary.rfind(expected, 0), 0u) << summary;
  EXPECT_EQ(summary.substr(summary.size() - 3), " s\n") << summary;
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1);
  EXPECT_EQ(pelmora({"-v", "./log.adi"}, tmp.path).err.size(), loud.err.size());
}

// The name as given serves the whole run: a trailing blank is part of the file's name.
TEST(PelmoraProgram, TheExportIsTheFileOfTheNameAsGiven) {
  TempDir tmp;
  mkdir((tmp.path + "/logs").c_str(), 0777);
  write_file(tmp.path + "/logs/log.adi ", fixture("free_text_header.adi"));
  Result only = pelmora({"logs/log.adi "}, tmp.path);
  ASSERT_EQ(only.code, 0) << only.out << only.err;
  std::map<char, std::string> from_adif = lookup_files(tmp.path + "/logs/log");
  EXPECT_EQ(from_adif['O'].substr(31, 5), "OH2BH");
  // With a fixed-width "log.adi" beside it, format and data still come from "log.adi ".
  write_file(tmp.path + "/logs/log.adi", export_line("05-May-23", "1200", "14.250", "SSB", "K1AB"));
  Result both = pelmora({"logs/log.adi "}, tmp.path);
  ASSERT_EQ(both.code, 0) << both.out << both.err;
  EXPECT_EQ(lookup_files(tmp.path + "/logs/log"), from_adif);
}

// Other loggers' formats are refused by name before the output directory is touched; a file
// of the export's own shape is an export whatever its lines hold.
TEST(PelmoraProgram, OtherLogFormatsAreRefusedByName) {
  struct Case {
    const char* what;
    std::string content;
    int code;
    const char* named;
  } cases[] = {
      {"Cabrillo", "START-OF-LOG: 3.0\r\nCONTEST: CQ-WW-CW\r\nQSO:  7025 CW 2024-11-23 0000 DL1ABC 599 14 K1AB 599 05\r\nEND-OF-LOG:\r\n",
       9, "a Cabrillo log"},
      {"Cabrillo after a byte-order mark, lower case", "\xEF\xBB\xBF  start-of-log: 2.0\nEND-OF-LOG:\n", 9, "a Cabrillo log"},
      {"ADX", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ADX>\n<HEADER><ADIF_VER>3.1.4</ADIF_VER></HEADER>\n"
              "<RECORDS><RECORD><CALL>K1AB</CALL></RECORD></RECORDS>\n</ADX>\n",
       9, "an ADX (XML ADIF) file"},
      {"ADX with attributes", "<?xml version=\"1.0\"?><adx xmlns=\"x\"><RECORDS></RECORDS></adx>", 9, "an ADX (XML ADIF) file"},
      {"XML that is not ADX", "<?xml version=\"1.0\"?><log><qso/></log>\n", 0, nullptr},
      {"an export whose first line starts START-OF-LOG:", export_line("START-OF-L", "OG:   ", "14.250", "SSB", "K1AB"), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    write_file(tmp.path + "/log.cbr", c.content);
    mkdir((tmp.path + "/log").c_str(), 0777);
    write_file(tmp.path + "/log/OLD.DAT", "stays");
    Result r = pelmora({"log.cbr"}, tmp.path);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    if (c.named != nullptr) {
      EXPECT_EQ(r.err, std::string("pelmora: the export \"log.cbr\" is ") + c.named +
                           ", which pelmora does not read: export the log as ADIF (.adi)\n");
      EXPECT_EQ(read_file(tmp.path + "/log/OLD.DAT"), "stays");
      EXPECT_FALSE(file_exists(tmp.path + "/log/0.TXT"));
    } else {
      EXPECT_FALSE(file_exists(tmp.path + "/log/OLD.DAT"));
      EXPECT_TRUE(file_exists(tmp.path + "/log/0.TXT"));
    }
  }
}

// Loggers in a European locale write FREQ with a decimal comma.
TEST(PelmoraProgram, AdifFrequencyWithADecimalComma) {
  TempDir tmp;
  write_file(tmp.path + "/log.adi", "<EOH>\n<CALL:4>K1AB <QSO_DATE:8>20240105 <TIME_ON:4>1230 <FREQ:5>7,025 <MODE:2>CW <EOR>\n");
  Result r = pelmora({"log.adi"}, tmp.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lookup_files(tmp.path + "/log")['K'], bucket_line("05-Jan-24", "1230", "7.025", "CW", "K1AB"));  // alone: as split
}
