/*
 * Checks under which further parts of a slashed call it is filed, and the bytes of the calls.idx
 * that write_call_index builds from the bucket files. The fixture creates empty bucket files; a
 * test overwrites the ones it needs, lines already in call order, builds the index and reads
 * fixed-width records at computed offsets. The last test repeats the build under several memory
 * limits and expects identical bytes.
 */
#include "pelmora/call_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

#include "pelmora/bucket_fields.h"
#include "pelmora/run_driver.h"
#include "pelmora/run_state.h"
#include "pelmora/split_into_buckets.h"
#include "pelmora/test_files.h"

namespace {

// A part counts when no part is longer, it is not the first and it differs from the first.
// DL1ABC/QRP gives nothing (6 against 3), VP2E/K1AB gives K1AB (4 against 4). Trailing blanks must
// not count: P with its five blanks would tie with DL1ABC at six.
TEST(OtherHomeCalls, LongestPartsAfterTheFirst) {
  struct Case {
    const char* call;
    std::vector<std::string> homes;
  } cases[] = {
      {"DL1ABC       ", {}},
      {"DL1ABC/P     ", {}},
      {"DL1ABC/QRP", {}},
      {"DL1ABC/EA8", {}},
      {"EA8/DL1ABC", {"DL1ABC"}},
      {"EA8/DL1ABC/P", {"DL1ABC"}},
      {"W/DL1ABC/QRP", {"DL1ABC"}},
      {"KH6/W1AW", {"W1AW"}},
      {"VP2E/K1AB", {"K1AB"}},   // a tie: filed under the later part too
      {"K1AB/K1AB", {}},         // never under the first part again
      {"EA8/", {}},
      {"/DL1ABC", {"DL1ABC"}},
      {"A/B/C", {"B", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(other_home_calls(c.call), c.homes);
  }
}

struct IndexTest : ::testing::Test {
  TempDir tmp;
  RunState run;
  void SetUp() override {
    run.output_dir = tmp.path + "/";
    open_output_directory(run);
    for (int i = 1; i <= BUCKET_COUNT; ++i) write_file(bucket_file_name(run.output_dir, i), "");
  }
  static std::string line(const std::string& call) {
    return bucket_line("05-Jan-24", "1230", "14", "CW", call).substr(0, 44);
  }
  std::string record(const std::string& index, int64_t at) { return index.substr(at, INDEX_RECORD_BYTES); }
  // Slots count from 0 behind one header record, bucket numbers from 1; slot 36 is the portable
  // list.
  int64_t slot(int t) { return INDEX_RECORD_BYTES + int64_t{t} * INDEX_SLOT_RECORDS * INDEX_RECORD_BYTES; }
};

TEST_F(IndexTest, SparseEntriesCountDistinctCalls) {
  // D.TXT: 300 lines, the calls D0 D1 D2 ... each three times: entries at lines 0, 128, 256.
  std::string d;
  for (int k = 0; k < 300; ++k) d += line(std::string("D").append(std::to_string(1000 + k / 3))) + "\r\n";
  write_file(bucket_file_name(run.output_dir, bucket_index('D')), d);
  write_call_index(run);
  EXPECT_FALSE(file_exists(tmp.path + "/calls.idx.tmp"));
  std::string index = read_file(tmp.path + "/calls.idx");
  EXPECT_EQ(record(index, 0), std::string(INDEX_HEADER) + "   \r\n");
  int t = bucket_index('D') - 1;
  // Entries start right behind the header and the 37 slots; D's are the first there because the
  // other files are empty.
  int64_t entries_at = INDEX_RECORD_BYTES + 37 * INDEX_SLOT_RECORDS * INDEX_RECORD_BYTES;
  // The literal blanks fit a six-digit offset (19 + 6 + 5 and CR LF make 32), so a slot size that
  // changes the digit count changes this text too.
  EXPECT_EQ(record(index, slot(t)), "         300       " + std::to_string(entries_at) + "     \r\n");
  // Start and length of the lines: 0 and 46, as a bucket's lines stay in their own file, 44
  // characters and CR LF each.
  EXPECT_EQ(record(index, slot(t) + 32), "           0   46             \r\n");
  // Lines 0, 128 and 256 hold the 1st, 43rd and 86th call.
  const char* want[] = {"D1000         ", "D1042         ", "D1085         "};
  const int ranks[] = {1, 43, 86};
  for (int k = 0; k < 3; ++k) {
    std::string rank = std::to_string(ranks[k]);
    std::string e = want[k] + std::string(10 - rank.size(), ' ') + rank;
    e.resize(30, ' ');
    EXPECT_EQ(record(index, slot(t) + 64 + 32 * k), e + "\r\n") << k;  // three entries: each is a top one
    EXPECT_EQ(record(index, entries_at + 32 * k), e + "\r\n") << k;
  }
  EXPECT_EQ(record(index, slot(t) + 64 + 32 * 3), std::string(30, ' ') + "\r\n");
  // An empty file's slot: no records, no entries.
  EXPECT_EQ(record(index, slot(0)).substr(0, 12), "           0");
}

TEST_F(IndexTest, PortableFormsCarryTheirLinesUnderTheirOwnCall) {
  write_file(bucket_file_name(run.output_dir, bucket_index('E')),
             line("EA8/DL1ABC") + "\r\n" + line("EA8/DL1ABC") + "\r\n" + line("EA8/G4XYZ/P") + "\r\n");
  write_file(bucket_file_name(run.output_dir, bucket_index('W')), line("W/DL1ABC") + "\r\n");
  write_file(bucket_file_name(run.output_dir, bucket_index('D')), line("DL1ABC/P") + "\r\n");
  write_call_index(run);
  std::string index = read_file(tmp.path + "/calls.idx");
  int64_t portable = slot(36);
  // Three lines of E and one of W; DL1ABC/P is not among them, since its longest part is its
  // first.
  EXPECT_EQ(record(index, portable).substr(0, 12), "           4");
  int64_t at = std::stoll(record(index, portable + 32).substr(0, 12));
  EXPECT_EQ(record(index, portable + 32).substr(13, 4), "  64");
  // The portable list ends the file. A wrong size must stop the test here, because substr throws
  // when it starts past the end.
  ASSERT_EQ(static_cast<int64_t>(index.size()), at + 4 * 64);
  const char* order[][2] = {{"DL1ABC", "EA8/DL1ABC"}, {"DL1ABC", "EA8/DL1ABC"}, {"DL1ABC", "W/DL1ABC"}, {"G4XYZ", "EA8/G4XYZ/P"}};
  for (int k = 0; k < 4; ++k) {
    std::string home = order[k][0];
    home.resize(13, ' ');
    EXPECT_EQ(index.substr(at + 64 * k, 64), home + line(order[k][1]) + "     \r\n") << k;
  }
  // The portable list's one entry: DL1ABC, the first of two distinct own calls.
  EXPECT_EQ(record(index, portable + 64).substr(0, 24), "DL1ABC                 1");
}

TEST_F(IndexTest, TheSameIndexAtEveryMemorySetting) {
  // 900 QSOs with prefixed forms of 30 calls (ties such as VP2E/K1AB and three-part forms
  // among them) in the files of their prefixes, each file in call order, and plain calls
  // between them: at small settings the portable records go through the run files.
  const char* prefixes[] = {"EA8/", "F/", "W/", "VP2E/", "KH6/", "9A/ZZ/", "DL/"};
  std::map<char, std::vector<std::string>> files;
  for (int k = 0; k < 900; ++k) {
    // Home calls repeat every 30 steps, prefixes every 7. For example, k = 10 gives VP2E/K0BA, a
    // tie at four characters.
    std::string home = std::string(k % 2 == 0 ? "K" : "DL") + std::to_string(k % 10) + static_cast<char>('A' + k % 3) +
                       static_cast<char>('A' + k % 5);
    std::string call = prefixes[k % 7] + home + (k % 11 == 0 ? "/P" : "");
    char date[16];
    // The date tells lines of one call apart: k and k + 210 share home and prefix but not the
    // year, so equal calls written in another order would change the index bytes.
    std::snprintf(date, sizeof date, "%02d-Jan-%02d", 1 + k % 28, k % 100);
    std::string l = bucket_line(date, "1230", "14", "CW", call).substr(0, 44) + "\r\n";
    files[call[0]].push_back(l);
    files[home[0]].push_back(line(home) + "\r\n");
  }
  for (auto& [first, lines] : files) {
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
      return a.compare(CALL_AT, CALL_WIDTH, b, CALL_AT, CALL_WIDTH) < 0;
    });
    std::string text;
    for (const std::string& l : lines) text += l;
    write_file(bucket_file_name(run.output_dir, bucket_index(first)), text);
  }
  std::string first;
  // The unlimited run comes first and gives the reference. At 64 bytes each, the 900 portable
  // records take 57600 bytes, more than any of the other settings.
  for (int64_t memory : {std::numeric_limits<int64_t>::max(), int64_t{144}, int64_t{68 * 40}, int64_t{68 * 500}}) {
    SCOPED_TRACE(memory);
    run.free_memory = memory;
    write_call_index(run);
    std::string index = read_file(tmp.path + "/calls.idx");
    for (const char* left : {"calls.idx.tmp", "calls.tmp1", "calls.tmp2"}) EXPECT_FALSE(file_exists(tmp.path + "/" + left)) << left;
    if (first.empty()) {
      first = index;
      EXPECT_EQ(record(index, slot(36)).substr(0, 12), "         900");
    } else {
      EXPECT_TRUE(index == first);
    }
  }
}

}  // namespace
