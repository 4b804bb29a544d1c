// The sort key of a bucket line and the node the sort keeps per line.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "pelmora/bucket_fields.h"

constexpr int SORT_KEY_BYTES = 25;
// Memory counted per sort node when planning a chunk: 44 line bytes, a 26-byte key string with
// its length byte and a 4-byte link.
constexpr int NODE_BYTES = 74;

struct SortNode {
  char line[BUCKET_LINE_CHARS];  // frequency and mode fields normalised
  uint8_t key[SORT_KEY_BYTES];
  SortNode* next = nullptr;
};

// The key of a 44-character line as it stands; not cut, so longer than 25 bytes when the
// frequency's text needs more than five characters. A shorter text reads as blank-padded.
std::string sort_key_of(std::string_view line);
// The same into out[0..SORT_KEY_MAX_BYTES) without allocating; returns its length.
size_t sort_key_of(const char* line44, uint8_t* out);
// The node of a 44-character line: fields normalised, key cut to 25 bytes, no link.
void make_sort_node(std::string_view line, SortNode& node);

// Bytewise unsigned comparison; a key that is a prefix of the other is the smaller.
int compare_keys(std::string_view a, std::string_view b);
// The same for two nodes' 25-byte keys.
int compare_node_keys(const SortNode& a, const SortNode& b);

// Eight key bytes as one number that compares as they do.
inline uint64_t big_endian_word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
