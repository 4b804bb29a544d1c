// Sorting a list of sort nodes by key, stably.
#pragma once

#include <cstdint>
#include <vector>

#include "pelmora/sort_key.h"

// Inserts behind every node whose key is less or equal, so equal keys keep arrival order.
void insert_sorted(SortNode** head, SortNode* node);
// Room sort_list works in, kept from one call to the next so that sorting allocates nothing.
struct SortScratch {
  struct Entry {
    uint64_t first;  // the key's first eight bytes, big-endian
    SortNode* node;
  };
  std::vector<Entry> entries, spare;
};
// Sorts a list by key, stably: the order repeated insert_sorted would build, without its
// quadratic walk.
SortNode* sort_list(SortNode* head, SortScratch& scratch);
