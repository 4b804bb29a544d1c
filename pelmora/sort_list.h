// Sorting a list of sort nodes by key, stably.
#pragma once

#include <cstdint>
#include <vector>

#include "pelmora/sort_key.h"

// Room sort_list works in, kept from one call to the next so that sorting allocates nothing.
struct SortScratch {
  struct Entry {
    uint64_t first;  // the key's first eight bytes, big-endian
    SortNode* node;
  };
  std::vector<Entry> entries, spare;
};
// Sorts a list by key, stably: equal keys keep the order they arrived in.
SortNode* sort_list(SortNode* head, SortScratch& scratch);
