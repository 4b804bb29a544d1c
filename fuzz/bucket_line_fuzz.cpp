// libFuzzer target for the bucket-line codec and the sort key: the input is cut into 44-byte
// lines, each held in a heap block of exactly 44 bytes so that AddressSanitizer sees any read
// outside it. The fast key path must give the general codecs' bytes, make_sort_node must agree
// with sort_key_of, and the sort must be the stable order of the keys.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelmora/bucket_line.h"
#include "pelmora/key_test_helpers.h"

namespace {

const char* checked_line = nullptr;  // the line being checked, shown with a failure

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bucket_line_fuzz: %s\n", what);
  if (checked_line != nullptr) {
    std::fprintf(stderr, "line:");
    for (int i = 0; i < BUCKET_LINE_CHARS; ++i) std::fprintf(stderr, " %02x", static_cast<uint8_t>(checked_line[i]));
    std::fprintf(stderr, "\n");
  }
  std::abort();
}

// The integer MHz ranges of the bands, inclusive.
constexpr int16_t BAND_RANGES[][2] = {
    {1, 1},     {3, 3},     {6, 7},       {9, 11},      {13, 15},     {17, 19},
    {20, 22},   {23, 25},   {27, 29},     {49, 51},     {144, 148},   {200, 250},
    {420, 450}, {850, 950}, {1250, 1350}, {2200, 2400}, {5700, 5800}, {10400, 10500},
};

// True when the frequency field surely lies in a band. Values beyond 32 bits, which the
// codec wraps, are left out: for them this says false, and nothing is asserted.
bool in_band(std::string_view field) {
  double f = real_value(trim_right(field));
  if (!std::isfinite(f) || std::fabs(f) >= 2147483648.0) return false;
  int16_t m = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(f))));
  for (const auto& r : BAND_RANGES)
    if (m >= r[0] && m <= r[1]) return true;
  return false;
}

std::string_view field(const char* line, int at, int width) {
  return std::string_view(line + at, static_cast<size_t>(width));
}

std::string key_string(const uint8_t* key, size_t n) { return std::string(reinterpret_cast<const char*>(key), n); }

// The key built from the general codecs, field by field.
std::string codec_key(const char* line) {
  std::string mode = encode_mode(field(line, MODE_AT, MODE_WIDTH));
  std::string freq = encode_frequency(field(line, FREQUENCY_AT, FREQUENCY_WIDTH));
  check(mode.size() == 7 && mode[6] >= 1 && mode[6] <= 7, "mode code outside 1..7");
  check(freq.size() >= 12, "frequency codec too short");
  return std::string(field(line, CALL_AT, CALL_WIDTH)) + mode[6] + freq.substr(7) +
         encode_date(field(line, DATE_AT, DATE_WIDTH)) + encode_time(field(line, TIME_AT, TIME_WIDTH));
}

void check_line(const char* line, SortNode& node) {
  checked_line = line;
  auto room = std::make_unique<uint8_t[]>(SORT_KEY_MAX_BYTES);
  size_t n = sort_key_of(line, room.get());
  check(n >= SORT_KEY_BYTES && n <= SORT_KEY_MAX_BYTES, "key length");
  std::string key = key_string(room.get(), n);
  check(key == codec_key(line), "sort_key_of differs from the codecs");
  check(sort_key_of(std::string_view(line, BUCKET_LINE_CHARS)) == key, "the two sort_key_of forms differ");

  node.next = &node;  // must be cleared
  make_sort_node(std::string_view(line, BUCKET_LINE_CHARS), node);
  check(node.next == nullptr, "node keeps a link");
  check(std::memcmp(node.key, key.data(), SORT_KEY_BYTES) == 0, "node key is not the key cut to 25 bytes");
  // Only the frequency and mode fields are rewritten, to their normalised texts.
  check(std::memcmp(node.line, line, FREQUENCY_AT) == 0, "date or time changed");
  check(std::memcmp(node.line + CALL_AT, line + CALL_AT, CALL_WIDTH) == 0, "call sign changed");
  check(field(node.line, FREQUENCY_AT, FREQUENCY_WIDTH) ==
            encode_frequency(field(line, FREQUENCY_AT, FREQUENCY_WIDTH)).substr(0, FREQUENCY_WIDTH),
        "frequency field is not its normalised text");
  check(field(node.line, MODE_AT, MODE_WIDTH) == encode_mode(field(line, MODE_AT, MODE_WIDTH)).substr(0, MODE_WIDTH),
        "mode field is not its normalised text");

  // The rewritten line keeps its call sign, mode code, date and time bytes; on a band it
  // gives the node's key exactly.
  std::string again = sort_key_of(std::string_view(node.line, BUCKET_LINE_CHARS));
  check(again.size() >= SORT_KEY_BYTES, "key of the rewritten line too short");
  check(again.compare(0, CALL_WIDTH + 1, key, 0, CALL_WIDTH + 1) == 0, "rewritten line changes call or mode");
  check(again.compare(again.size() - 6, 6, key, key.size() - 6, 6) == 0, "rewritten line changes date or time");
  if (in_band(field(line, FREQUENCY_AT, FREQUENCY_WIDTH))) {
    check(n == SORT_KEY_BYTES, "a band frequency gives a long key");
    check(again == key, "make_sort_node and sort_key_of disagree on a band line");
  }
}

// A line shorter than 44 characters reads as blank-padded.
void check_short_line(const uint8_t* data, size_t size) {
  auto line = std::make_unique<char[]>(size == 0 ? 1 : size);
  std::memcpy(line.get(), data, size);
  std::string padded(reinterpret_cast<const char*>(data), size);
  padded.resize(BUCKET_LINE_CHARS, ' ');
  std::string_view view(line.get(), size);
  check(sort_key_of(view) == sort_key_of(std::string_view(padded)), "short line key is not the padded key");
  SortNode a, b;
  make_sort_node(view, a);
  make_sort_node(padded, b);
  check(std::memcmp(a.line, b.line, BUCKET_LINE_CHARS) == 0 && std::memcmp(a.key, b.key, SORT_KEY_BYTES) == 0,
        "short line node is not the padded node");
}

int sign(int v) { return (v > 0) - (v < 0); }

bool key_less(const SortNode* a, const SortNode* b) { return std::memcmp(a->key, b->key, SORT_KEY_BYTES) < 0; }

// Both ways of ordering nodes give std::stable_sort's order.
void check_sort(std::vector<SortNode>& nodes) {
  std::vector<SortNode*> expected;
  for (SortNode& node : nodes) expected.push_back(&node);
  std::stable_sort(expected.begin(), expected.end(), key_less);
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    const SortNode& a = nodes[i];
    const SortNode& b = nodes[i + 1];
    int bytes = sign(std::memcmp(a.key, b.key, SORT_KEY_BYTES));
    check(sign(compare_node_keys(a, b)) == bytes, "compare_node_keys is not bytewise");
    check(sign(compare_keys(key_string(a.key, SORT_KEY_BYTES), key_string(b.key, SORT_KEY_BYTES))) == bytes,
          "compare_keys is not bytewise");
  }

  SortNode* head = nullptr;
  for (SortNode& node : nodes) {
    node.next = nullptr;
    insert_sorted(&head, &node);
  }
  for (SortNode* want : expected) {
    check(head == want, "insert_sorted order");
    head = head->next;
  }
  check(head == nullptr, "insert_sorted list too long");

  for (size_t i = 0; i < nodes.size(); ++i) nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  SortScratch scratch;
  head = sort_list(nodes.empty() ? nullptr : &nodes[0], scratch);
  for (SortNode* want : expected) {
    check(head == want, "sort_list order");
    head = head->next;
  }
  check(head == nullptr, "sort_list list too long");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t count = size / BUCKET_LINE_CHARS;
  std::vector<SortNode> nodes(count);
  for (size_t i = 0; i < count; ++i) {
    auto line = std::make_unique<char[]>(BUCKET_LINE_CHARS);
    std::memcpy(line.get(), data + i * BUCKET_LINE_CHARS, BUCKET_LINE_CHARS);
    check_line(line.get(), nodes[i]);
  }
  checked_line = nullptr;
  check_short_line(data + count * BUCKET_LINE_CHARS, size % BUCKET_LINE_CHARS);
  check_sort(nodes);
  return 0;
}
