#include "pelmora/portable_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "pelmora/bucket_fields.h"
#include "pelmora/run_driver.h"
#include "pelmora/run_state.h"
#include "pelmora/test_files.h"

namespace {

constexpr size_t RECORD = PORTABLE_RECORD_BYTES;

// n records with few distinct keys, so that most compare equal: each carries its place in its
// date field, which shows whether equal ones kept their order.
std::vector<std::string> sample_records(int n) {
  const char* homes[] = {"DL1ABC", "K1AB", "G4XYZ"};
  const char* forms[] = {"EA8/", "F/", "W/", "VP2E/"};
  std::vector<std::string> records;
  uint32_t state = 7;
  for (int k = 0; k < n; ++k) {
    state = state * 1103515245u + 12345u;
    std::string home = homes[(state >> 16) % 3];
    std::string record(RECORD, ' ');
    record.replace(0, home.size(), home);
    char place[16];
    std::snprintf(place, sizeof place, "%08d", k);
    record.replace(CALL_WIDTH, 8, place);
    std::string form = forms[(state >> 20) % 4] + home;
    record.replace(CALL_WIDTH + CALL_AT, form.size(), form);
    record[RECORD - 2] = '\r';
    record[RECORD - 1] = '\n';
    records.push_back(record);
  }
  return records;
}

TEST(PortableSort, EveryMemorySettingGivesTheStableOrder) {
  const int64_t per_record = RECORD + 4;
  struct Case {
    const char* what;
    int records;
    int64_t free_memory;
    bool first_run_file;   // the chunks went out as runs
    bool second_run_file;  // more runs than one merge reads: passes through the second file
  } cases[] = {
      {"memory treated as large", 1000, std::numeric_limits<int64_t>::max(), false, false},
      {"exactly one chunk", 1000, 1000 * per_record, false, false},
      {"one record more than a chunk", 1001, 1000 * per_record, true, false},
      {"four runs, one merge", 1000, 300 * per_record, true, false},
      {"sixteen runs of 64, merged four at a time", 1000, 64 * per_record, true, true},
      {"chunks of two, merged two at a time", 1000, 144, true, true},
      {"chunks of one", 9, 1, true, true},
      {"nothing to sort", 0, 144, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    RunState run;
    run.output_dir = tmp.path + "/";
    open_output_directory(run);
    std::vector<std::string> records = sample_records(c.records);
    PortableSort s;
    start_portable_sort(s, run.output, c.free_memory);
    for (const std::string& r : records) add_portable_record(s, r.data());
    EXPECT_EQ(file_exists(tmp.path + "/calls.tmp1"), c.first_run_file);

    std::vector<std::string> sorted;
    bool second_seen = false;
    finish_portable_sort(s, [&](const char* r) {
      sorted.emplace_back(r, RECORD);
      second_seen = second_seen || file_exists(tmp.path + "/calls.tmp2");
    });
    std::stable_sort(records.begin(), records.end(),
                     [](const std::string& a, const std::string& b) { return portable_before(a.data(), b.data()); });
    EXPECT_TRUE(sorted == records);
    EXPECT_EQ(second_seen, c.second_run_file);
    EXPECT_FALSE(file_exists(tmp.path + "/calls.tmp1"));
    EXPECT_FALSE(file_exists(tmp.path + "/calls.tmp2"));
  }
}

TEST(PortableSort, ByOwnCallThenByTheFormWorked) {
  auto record = [](const std::string& home, const std::string& form) {
    std::string r(RECORD, ' ');
    r.replace(0, home.size(), home);
    r.replace(CALL_WIDTH + CALL_AT, form.size(), form);
    return r;
  };
  // The date and time differ but never count; the own call comes first, then the form.
  std::string a = record("DL1ABC", "W/DL1ABC"), b = record("DL1ABC", "EA8/DL1ABC"), c = record("DL1AB", "W/DL1AB");
  a[CALL_WIDTH] = '0';
  b[CALL_WIDTH] = '9';
  EXPECT_TRUE(portable_before(b.data(), a.data()));
  EXPECT_FALSE(portable_before(a.data(), b.data()));
  EXPECT_TRUE(portable_before(c.data(), b.data()));
  std::string a2 = a;
  a2[CALL_WIDTH] = '5';
  EXPECT_FALSE(portable_before(a.data(), a2.data()));
  EXPECT_FALSE(portable_before(a2.data(), a.data()));
}

}  // namespace
