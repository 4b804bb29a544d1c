#include "pelmora/sort_list.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pelmora/bucket_line.h"
#include "pelmora/key_test_helpers.h"

namespace {

using key_test::bytes;
using key_test::hex;
using key_test::line44;

// Random lines over a few calls, modes, bands and dates, so that many keys are equal.
std::vector<std::string> random_lines(unsigned seed, int n) {
  std::mt19937 rng(seed);
  const char* calls[] = {"K1A", "K1AB", "DL1X", "9A2AA", "K1A"};
  const char* modes[] = {"SSB", "CW", "FT8", "PSK31"};
  const char* freqs[] = {"14.2", "14.0", "7.01", "12.5", "0.136", "3.7"};
  const char* dates[] = {"01-Jan-99", "01-Jan-00", "17-Jul-23"};
  const char* times[] = {"1200", "0000", "1200 "};
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i)
    lines.push_back(line44(dates[rng() % 3], times[rng() % 3], freqs[rng() % 6], modes[rng() % 4],
                           calls[rng() % 5]));
  return lines;
}

TEST(SortList, GivesTheOrderOfRepeatedInsertSorted) {
  for (int n : {0, 1, 2, 3, 7, 64, 1000, 2049}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("n " + std::to_string(n) + " seed " + std::to_string(seed));
      std::vector<std::string> lines = random_lines(seed * 7919 + static_cast<unsigned>(n), n);
      std::vector<SortNode> a(lines.size()), b(lines.size());
      SortNode* inserted = nullptr;
      SortNode* chain = nullptr;
      SortNode** tail = &chain;
      for (size_t i = 0; i < lines.size(); ++i) {
        make_sort_node(lines[i], a[i]);
        insert_sorted(&inserted, &a[i]);
        make_sort_node(lines[i], b[i]);
        *tail = &b[i];
        tail = &b[i].next;
      }
      SortScratch scratch;
      SortNode* sorted = sort_list(chain, scratch);
      // The same nodes in the same order, ties included: compare positions, not keys.
      std::vector<size_t> by_insertion, by_merge;
      for (SortNode* p = inserted; p != nullptr; p = p->next) by_insertion.push_back(static_cast<size_t>(p - a.data()));
      for (SortNode* p = sorted; p != nullptr; p = p->next) by_merge.push_back(static_cast<size_t>(p - b.data()));
      EXPECT_EQ(by_merge, by_insertion);
      EXPECT_EQ(by_merge.size(), lines.size());
    }
  }
}

TEST(SortList, EqualKeysKeepArrivalOrder) {
  const std::string same = line44("01-Jan-99", "1200", "14.2", "CW", "K1A");
  const std::string earlier = line44("01-Jan-99", "1100", "14.2", "CW", "K1A");
  const std::string other_freq = line44("01-Jan-99", "1200", "14.0", "CW", "K1A");  // same band: equal
  struct Case {
    const char* what;
    std::vector<std::string> arrivals;
    std::vector<size_t> order;  // positions in arrivals, as the sort must give them
  } cases[] = {
      {"ties around an earlier key", {same, other_freq, earlier, same}, {2, 0, 1, 3}},
      {"ties interleaved with earlier keys", {same, earlier, other_freq, earlier, same, other_freq}, {1, 3, 0, 2, 4, 5}},
      {"all equal", {other_freq, same, other_freq, same}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SortNode> nodes(c.arrivals.size());
    SortNode* chain = nullptr;
    SortNode** tail = &chain;
    for (size_t i = 0; i < nodes.size(); ++i) {
      make_sort_node(c.arrivals[i], nodes[i]);
      *tail = &nodes[i];
      tail = &nodes[i].next;
    }
    SortScratch scratch;
    std::vector<size_t> order;
    for (SortNode* p = sort_list(chain, scratch); p != nullptr; p = p->next)
      order.push_back(static_cast<size_t>(p - nodes.data()));
    EXPECT_EQ(order, c.order);
  }
}

}  // namespace
