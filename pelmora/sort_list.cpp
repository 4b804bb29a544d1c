// Sorting a list of sort nodes by key, stably: equal keys keep the order the lines arrived in,
// which is the lookup files' order.
//
// sort_list is a least-significant-digit radix sort on the key's first eight bytes (the call
// sign's start, eight counting passes over the whole list, each stable because it places
// equal bytes in the order it meets them), then each run of nodes with equal first eight bytes
// is sorted by the whole key with a stable sort: stable throughout, so the result is the one
// inserting each node behind every node of a lesser or equal key gives, without that
// quadratic walk. Passes over a byte every key shares (the
// bucket's first character) are skipped.
#include "pelmora/sort_list.h"

#include <algorithm>

#include "pelmora/sort_key.h"

SortNode* sort_list(SortNode* head, SortScratch& scratch) {
  using Entry = SortScratch::Entry;
  std::vector<Entry>& entries = scratch.entries;
  entries.clear();
  for (SortNode* p = head; p != nullptr; p = p->next) entries.push_back({big_endian_word(p->key), p});
  const size_t n = entries.size();
  if (n < 2) return head;
  size_t counts[8][256] = {};
  for (const Entry& e : entries)
    for (int b = 0; b < 8; ++b) ++counts[b][(e.first >> (8 * b)) & 0xFF];
  scratch.spare.resize(n);
  Entry* from = entries.data();
  Entry* to = scratch.spare.data();
  for (int b = 0; b < 8; ++b) {
    size_t (&count)[256] = counts[b];
    // A byte every key shares (the bucket's first character, say) orders nothing.
    if (count[(from[0].first >> (8 * b)) & 0xFF] == n) continue;
    size_t at = 0;
    for (size_t& c : count) {
      size_t k = c;
      c = at;
      at += k;
    }
    for (size_t i = 0; i < n; ++i) to[count[(from[i].first >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  auto less = [](const Entry& a, const Entry& b) { return compare_node_keys(*a.node, *b.node) < 0; };
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && from[j].first == from[i].first) ++j;
    if (j - i > 16) {
      std::stable_sort(from + i, from + j, less);
    } else {
      for (size_t k = i + 1; k < j; ++k) {  // insertion, behind every key that is not greater
        Entry e = from[k];
        size_t m = k;
        for (; m > i && less(e, from[m - 1]); --m) from[m] = from[m - 1];
        from[m] = e;
      }
    }
    i = j;
  }
  for (size_t i = 0; i + 1 < n; ++i) from[i].node->next = from[i + 1].node;
  from[n - 1].node->next = nullptr;
  return from[0].node;
}
