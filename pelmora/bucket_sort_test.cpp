#include "pelmora/bucket_sort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <vector>

#include "pelmora/bucket_line.h"
#include "pelmora/key_test_helpers.h"
#include "pelmora/run_driver.h"
#include "pelmora/run_state.h"
#include "pelmora/split_into_buckets.h"
#include "pelmora/test_files.h"
#include "platform/console/console.h"
#include "platform/testing/test_backend.h"

namespace {

struct SortTest : ::testing::Test {
  TempDir tmp;
  TestBackend backend;
  Console con;
  RunState run;

  void SetUp() override {
    con.backend = &backend;
    run.output_dir = tmp.path + "/";
    open_output_directory(run);
    run.progress.total = 1000000;
  }
  std::string name(int bucket) { return bucket_file_name(run.output_dir, bucket); }
  // Sorts bucket `i` holding `content` with room for `chunk` nodes; returns the sorted file.
  std::string sort(int i, const std::string& content, int64_t chunk, int workers = 0) {
    write_file(name(i), content);
    run.free_memory = chunk * NODE_BYTES;
    progress_reset(run.progress);
    if (workers == 0)
      sort_bucket(run, con, i);
    else
      sort_bucket(run, con, i, workers);
    for (const char* temp : {"temp1.txt", "temp2.txt", "temp3.txt"})
      EXPECT_FALSE(file_exists(run.output_dir + temp)) << temp;
    return read_file(name(i));
  }
};

// The sorted file as repeated insert_sorted builds it, the order the sort must reproduce.
std::string reference_sort(const std::vector<std::string>& records) {
  std::vector<SortNode> nodes(records.size());
  SortNode* head = nullptr;
  for (size_t i = 0; i < records.size(); ++i) {
    make_sort_node(std::string_view(records[i]).substr(0, 44), nodes[i]);
    insert_sorted(&head, &nodes[i]);
  }
  std::string out;
  for (SortNode* p = head; p != nullptr; p = p->next) out += std::string(p->line, 44) + "\r\n";
  return out;
}

// The external sort as a chain of two-way merges: each sorted chunk is merged into all the
// chunks before it, by keys computed again from the normalised lines, ties to the earlier
// lines. Computed in memory; the order every external sort must give.
std::string cascade_sort(const std::vector<std::string>& records, size_t limit) {
  std::vector<std::string> lines;  // normalised, in chunk-sorted order
  std::vector<std::string> keys;   // the merge's key of each
  std::vector<size_t> merged;
  for (size_t at = 0; at < records.size(); at += limit) {
    size_t end = std::min(records.size(), at + limit);
    std::vector<SortNode> nodes(end - at);
    SortNode* head = nullptr;
    for (size_t i = at; i < end; ++i) {
      make_sort_node(std::string_view(records[i]).substr(0, 44), nodes[i - at]);
      insert_sorted(&head, &nodes[i - at]);
    }
    std::vector<size_t> chunk;
    for (SortNode* p = head; p != nullptr; p = p->next) {
      chunk.push_back(lines.size());
      lines.emplace_back(p->line, 44);
      keys.push_back(sort_key_of(lines.back()));
    }
    std::vector<size_t> out;
    size_t a = 0, b = 0;
    while (a < merged.size() || b < chunk.size()) {
      bool take_b = a == merged.size() || (b < chunk.size() && compare_keys(keys[merged[a]], keys[chunk[b]]) > 0);
      out.push_back(take_b ? chunk[b++] : merged[a++]);
    }
    merged = out;
  }
  std::string sorted;
  for (size_t i : merged) sorted += lines[i] + "\r\n";
  return sorted;
}

// Lines over few call signs and many frequencies outside every band, whose normalised text
// encodes to another key (some to a key longer than 25 bytes).
std::vector<std::string> off_band_records(unsigned seed, int n) {
  std::mt19937 rng(seed);
  const char* calls[] = {"K1A", "K1AB"};
  // 12.5 shows as 13, which encodes as the 14 MHz band; 5.357 and 5.38 both show as 5.4.
  const char* freqs[] = {"12.5", "14.2", "5.357", "5.38", "12.45", "99999.5", "123456", "-3.25"};
  const char* modes[] = {"SSB", "CW"};
  const char* dates[] = {"01-Jan-99", "17-Jan-99", "01-Jan-00", "05-May-23"};
  const char* seps[] = {"", "x"};  // after the key's part of the date: equal keys, visible order
  std::vector<std::string> records;
  for (int i = 0; i < n; ++i)
    records.push_back(bucket_line(std::string(dates[rng() % 4]) + seps[rng() % 2], rng() % 2 ? "1200" : "0930",
                                  freqs[rng() % 8], modes[rng() % 2], calls[rng() % 2]));
  return records;
}

std::string joined(const std::vector<std::string>& records) {
  std::string s;
  for (const std::string& r : records) s += r;
  return s;
}

// In-band lines over few keys; the date's separators are not part of the key, so lines with
// equal keys still differ and their order shows.
std::vector<std::string> random_records(unsigned seed, int n, const char* first = "K") {
  std::mt19937 rng(seed);
  const char* suffix[] = {"1A", "1AB", "2X", "1A/P"};
  const char* seps[] = {"-", "/", ".", " "};
  const char* modes[] = {"SSB", "CW", "FT8", "RTTY"};
  const char* freqs[] = {"14.2", "14.0", "7.01", "3.7", "144.3"};
  const char* days[] = {"01", "17"};
  std::vector<std::string> records;
  for (int i = 0; i < n; ++i) {
    std::string sep = seps[rng() % 4];
    records.push_back(bucket_line(days[rng() % 2] + sep + "Jan" + sep + (rng() % 2 ? "99" : "00"),
                                  rng() % 2 ? "1200" : "0930", freqs[rng() % 5], modes[rng() % 4],
                                  std::string(first) + suffix[rng() % 4]));
  }
  return records;
}

TEST(ChunkLimit, FromTheMemoryBudget) {
  EXPECT_EQ(chunk_limit_for(144), 1);
  EXPECT_EQ(chunk_limit_for(740), 10);
  EXPECT_EQ(chunk_limit_for(INT64_MAX), MAX_LINES_IN_MEMORY);
  EXPECT_EQ(chunk_limit_for(0), 1);  // one node at least: a chunk of none would never end
}

TEST_F(SortTest, SmallBuckets) {
  std::string later = bucket_line("02-Jan-99", "1200", "14.250", "SSB", "K1AB");
  std::string earlier = bucket_line("01-Jan-99", "1200", "7.012", "SSB", "K1AB");
  struct Case {
    const char* what;
    std::string content;
    std::string sorted;
    int64_t steps;
  } cases[] = {
      {"empty stays empty", "", "", 0},
      {"one line stays as written, not normalised", later, later, 2},
      {"two lines in key order, both normalised", later + earlier,
       bucket_line("01-Jan-99", "1200", "  7.0", " SSB", "K1AB") +
           bucket_line("02-Jan-99", "1200", "   14", " SSB", "K1AB"),
       4},
      {"a trailing partial record is kept", later + earlier + "xyz",
       bucket_line("01-Jan-99", "1200", "  7.0", " SSB", "K1AB") +
           bucket_line("02-Jan-99", "1200", "   14", " SSB", "K1AB") + "xyz",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sort(21, c.content, 8000), c.sorted);
    EXPECT_EQ(run.progress.count, c.steps);
  }
}

TEST_F(SortTest, ExternalSortAtChunkBoundariesMatchesTheInMemoryOrder) {
  for (int limit : {1, 2, 3, 10}) {
    for (int n : {limit, limit + 1, 2 * limit, 2 * limit + 1, 3 * limit, 7 * limit + 2}) {
      if (n < 2) continue;
      for (int bucket : {1, 21}) {  // 0.TXT and K.TXT: a digit bucket ends under its own name too
        SCOPED_TRACE("limit " + std::to_string(limit) + " n " + std::to_string(n) + " bucket " +
                     std::to_string(bucket));
        std::string first(1, bucket_char(bucket));
        std::vector<std::string> records = random_records(static_cast<unsigned>(n * 31 + limit), n, first.c_str());
        EXPECT_EQ(sort(bucket, joined(records), limit), reference_sort(records));
        EXPECT_EQ(run.progress.count, 2 * n);
      }
    }
  }
}

TEST_F(SortTest, ExternalSortGivesTheOrderOfTheChainOfTwoWayMerges) {
  struct Case {
    int limit, n;
  } cases[] = {{1, 2}, {1, 9}, {2, 5}, {3, 6}, {3, 31}, {10, 11}, {10, 95}, {7, 200},
               // more chunks than one merge takes at once: merged in passes
               {1, 65}, {1, 66}, {2, 200}, {1, 4200}};
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + " n " + std::to_string(c.n));
    std::vector<std::string> records = off_band_records(static_cast<unsigned>(c.n * 131 + c.limit), c.n);
    std::string expected = cascade_sort(records, static_cast<size_t>(c.limit));
    for (int workers : {1, 4}) {
      SCOPED_TRACE("workers " + std::to_string(workers));
      EXPECT_EQ(sort(21, joined(records), c.limit, workers), expected);
      EXPECT_EQ(run.progress.count, 2 * c.n);
    }
  }
}

// A random export: a few call-sign starts (some with no bucket), frequencies in and outside
// every band (some with keys longer than 25 bytes), equal keys whose lines still differ.
std::string random_export(unsigned seed, int n, std::vector<std::string>* lines) {
  std::mt19937 rng(seed);
  const char* calls[] = {"K1A", "K1AB", "K1A/P", "9A1A", "ZL2X", ":X", "kx1", "A1"};
  const char* freqs[] = {"12.5", "14.2", "14.25", "5.357", "5.38", "12.45", "99999.", "123456",
                         "-3.25", "7.01", "0.5", "1e308", "x", "", "3.7", "144.3"};
  const char* modes[] = {"SSB", "CW", "FT8", "PSK31", "", "RTTY"};
  const char* dates[] = {"01-Jan-99", "17-Jan-99", "01-Jan-00", "05-May-23", "05-Mag-23", "xx"};
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    std::string line = export_line(std::string(dates[rng() % 6]) + (rng() % 2 ? "" : "x"),
                                   rng() % 2 ? "1200" : "0930", freqs[rng() % 16], modes[rng() % 6],
                                   calls[rng() % (rng() % 4 == 0 ? 8 : 2)]);
    lines->push_back(line);
    bytes += line;
  }
  return bytes;
}

TEST_F(SortTest, RandomExportsAtSmallMemoryGiveTheFilesOfTheChainOfTwoWayMerges) {
  // Whole runs, split and sort, against the split in export order and each bucket sorted as
  // the chain of two-way merges would: one line stays as written, one chunk is sorted in
  // memory, more are merged. Several workers sorting chunks and merging stretches at once give
  // the same files as one.
  for (int64_t memory : {74, 144, 300, 740, 2000, 7400}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
     for (int workers : {1, 3}) {
      int n = static_cast<int>(seed * 37 % 300) + (memory < 300 ? 5 : 60);
      SCOPED_TRACE("memory " + std::to_string(memory) + " seed " + std::to_string(seed) + " lines " +
                   std::to_string(n) + " workers " + std::to_string(workers));
      std::string dir = tmp.path + "/m" + std::to_string(memory) + "s" + std::to_string(seed) + "w" +
                        std::to_string(workers);
      ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
      std::vector<std::string> lines;
      run = RunState();
      run.export_path = dir + "/EXPORT.TXT";
      run.output_dir = dir + "/EXPORT/";
      run.free_memory = memory;
      write_file(run.export_path, random_export(seed * 7919 + static_cast<unsigned>(memory), n, &lines));
      ASSERT_EQ(mkdir(run.output_dir.c_str(), 0777), 0);
      open_output_directory(run);
      split_into_buckets(run, con);
      progress_reset(run.progress);
      sort_all_buckets(run, con, workers);

      std::vector<std::string> buckets[BUCKET_COUNT + 1];
      for (const std::string& e : lines) {
        int i = bucket_index(static_cast<uint8_t>(e[27]));
        if (i < 1 || i > BUCKET_COUNT) continue;
        buckets[i].push_back(bucket_line(e.substr(0, 10), e.substr(10, 6), e.substr(16, 6), e.substr(22, 5),
                                         e.substr(27, 13)));
      }
      size_t limit = static_cast<size_t>(chunk_limit_for(memory));
      int64_t taken = 0;
      for (const std::vector<std::string>& b : buckets) taken += static_cast<int64_t>(b.size());
      EXPECT_EQ(run.progress.count, 2 * taken);
      for (int i = 1; i <= BUCKET_COUNT; ++i) {
        const std::vector<std::string>& b = buckets[i];
        std::string expected = b.size() == 1 ? b[0] : cascade_sort(b, limit);
        EXPECT_EQ(read_file(bucket_file_name(run.output_dir, i)), expected) << "bucket " << bucket_char(i);
      }
      for (const char* temp : {"temp1.txt", "temp2.txt", "temp3.txt"})
        EXPECT_FALSE(file_exists(run.output_dir + temp)) << temp;
     }
    }
  }
}

// Call signs of up to 13 characters that agree on their first eight and differ only in the
// last five, with the later fields ordered the other way: a merge or chunk sort that compared
// fewer call-sign bytes would order them by mode, band, date or time instead.
TEST_F(SortTest, LongCallSignsAreComparedToTheirLastCharacter) {
  const char* tails[] = {"ZZZZZ", "A", "AAAAA", "AAAAB", "ZZZZY", "M", "", "MZ", "AAAB", "ZZZZZ"};
  const char* dates[] = {"01-Jan-99", "09-Sep-00", "17-Jul-23", "05-May-23"};
  const char* freqs[] = {"3.7", "28.5", "14.2", "144.3"};
  std::vector<std::string> records;
  for (int i = 0; i < 40; ++i) {
    int t = i % 10;
    // The later the call sign sorts, the earlier its other fields.
    records.push_back(bucket_line(dates[(9 - t) % 4], i % 2 ? "2359" : "0000", freqs[(9 - t) % 4], i % 3 ? "CW" : "SSB",
                                  std::string("DL1ABCDE") + tails[t]));
  }
  for (int limit : {1, 2, 3, 7, 8000}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    EXPECT_EQ(sort(14, joined(records), limit), reference_sort(records));
  }
  // And the reference itself puts them by the call sign's last characters.
  std::string sorted = reference_sort(records);
  EXPECT_EQ(sorted.substr(31, 13), "DL1ABCDE     ");
  EXPECT_EQ(sorted.substr(sorted.size() - 46 + 31, 13), "DL1ABCDEZZZZZ");
}

TEST_F(SortTest, MergeOrdersByTheKeyOfTheNormalisedLine) {
  // 12.5 MHz is in no band: its node key says 12 MHz, but its normalised text "13" encodes as
  // the 14 MHz band, which is what the merge of run files compares.
  std::string off_band = bucket_line("02-Jan-99", "1200", "12.5", "CW", "K1AB");
  std::string in_band = bucket_line("01-Jan-99", "1200", "14.2", "CW", "K1AB");
  std::string off_normalised = bucket_line("02-Jan-99", "1200", "   13", "  CW", "K1AB");
  std::string in_normalised = bucket_line("01-Jan-99", "1200", "   14", "  CW", "K1AB");
  EXPECT_EQ(sort(21, off_band + in_band, 8000), off_normalised + in_normalised);
  EXPECT_EQ(sort(21, off_band + in_band, 1), in_normalised + off_normalised);
}

TEST_F(SortTest, MissingBucketFileIsAnIoErrorStop) {
  run.free_memory = INT64_MAX;
  EXPECT_EXIT(sort_bucket(run, con, 5), ::testing::ExitedWithCode(2), "");
}

}  // namespace
