// Small helpers shared by the tests of the field codecs, the sort key and the list sort, and
// the sort's oracle.
#pragma once

#include <initializer_list>
#include <string>

#include "pelmora/sort_key.h"

namespace key_test {

inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

inline std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// A 44-character bucket line from its fields, padded to 12, 6, 7, 6 and 13.
inline std::string line44(const std::string& date, const std::string& time, const std::string& freq,
                          const std::string& mode, const std::string& call) {
  auto pad = [](std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
  };
  return pad(date, 12) + pad(time, 6) + pad(freq, 7) + pad(mode, 6) + pad(call, 13);
}

}  // namespace key_test

// The sort's oracle, too slow to ship: inserts behind every node whose key is less or equal,
// so equal keys keep arrival order. Repeated, it builds the order sort_list must give.
inline void insert_sorted(SortNode** head, SortNode* node) {
  auto greater = [](const SortNode* a, const SortNode* b) { return compare_node_keys(*a, *b) > 0; };
  if (*head == nullptr || greater(*head, node)) {
    node->next = *head;
    *head = node;
    return;
  }
  SortNode* p = *head;
  while (p->next != nullptr && !greater(p->next, node)) p = p->next;
  node->next = p->next;
  p->next = node;
}
