#include "pelmora/split_keys.h"

#include <algorithm>

#include "pelmora/bucket_files.h"
#include "pelmora/bucket_line.h"
#include "pelmora/file_io.h"

namespace {

// Lines whose keys choose the split keys of a bucket's merge.
constexpr int64_t SAMPLE_LINES = 512;

// The key the merge compares for a line as a run file holds it.
std::string recomputed_key(const char* line44) {
  uint8_t key[SORT_KEY_MAX_BYTES];
  size_t n = sort_key_of(line44, key);
  return std::string(reinterpret_cast<const char*>(key), n);
}

}  // namespace

std::vector<std::string> split_keys(File& bucket, int64_t n, size_t parts) {
  std::vector<std::string> keys;
  if (parts <= 1) return keys;
  int64_t samples = std::min(n, SAMPLE_LINES);
  char record[BUCKET_LINE_BYTES];
  SortNode node;
  for (int64_t s = 0; s < samples; ++s) {
    read_at(bucket, s * n / samples * BUCKET_LINE_BYTES, record, BUCKET_LINE_BYTES);
    make_sort_node(std::string_view(record, BUCKET_LINE_CHARS), node);
    keys.push_back(recomputed_key(node.line));
  }
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return compare_keys(a, b) < 0; });
  std::vector<std::string> split;
  for (size_t p = 1; p < parts; ++p) {
    const std::string& k = keys[p * keys.size() / parts];
    if (split.empty() || compare_keys(split.back(), k) < 0) split.push_back(k);
  }
  return split;
}
