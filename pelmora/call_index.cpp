#include "pelmora/call_index.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "pelmora/bucket_fields.h"
#include "pelmora/file_io.h"
#include "pelmora/run_state.h"
#include "pelmora/split_into_buckets.h"

namespace {

constexpr int CALL_CHARS = CALL_WIDTH;
constexpr int TREES = BUCKET_COUNT + 1;

struct Entry {
  char call[CALL_CHARS];
  int64_t rank;  // distinct calls among the records up to and including this one
};

// The sparse list of one sorted sequence of records, fed one call at a time.
struct SparseList {
  std::vector<Entry> entries;
  int64_t records = 0;
  int64_t distinct = 0;
  char last[CALL_CHARS] = {};

  void add(const char* call) {
    if (records == 0 || std::memcmp(call, last, CALL_CHARS) != 0) ++distinct;
    std::memcpy(last, call, CALL_CHARS);
    if (records % INDEX_STRIDE == 0) {
      Entry e;
      std::memcpy(e.call, call, CALL_CHARS);
      e.rank = distinct;
      entries.push_back(e);
    }
    ++records;
  }
  int64_t top_step() const {
    int64_t n = static_cast<int64_t>(entries.size());
    return std::max<int64_t>(1, (n + INDEX_TOP_ENTRIES - 1) / INDEX_TOP_ENTRIES);
  }
};

void put_record(Writer& w, const std::string& text) {
  char record[INDEX_RECORD_BYTES];
  std::memset(record, ' ', sizeof record);
  std::memcpy(record, text.data(), std::min<size_t>(text.size(), INDEX_RECORD_BYTES - 2));
  record[INDEX_RECORD_BYTES - 2] = '\r';
  record[INDEX_RECORD_BYTES - 1] = '\n';
  write_bytes(w, record, sizeof record);
}

std::string number(int64_t v, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%*lld", width, static_cast<long long>(v));
  return text;
}

std::string entry_text(const Entry& e) {
  return std::string(e.call, CALL_CHARS) + " " + number(e.rank, 10);
}

using PortableRecord = std::array<char, INDEX_PORTABLE_RECORD_BYTES>;

PortableRecord portable_record(const std::string& home, const char* line) {
  PortableRecord r;
  std::memset(r.data(), ' ', r.size());
  std::memcpy(r.data(), home.data(), std::min<size_t>(home.size(), CALL_CHARS));
  std::memcpy(r.data() + CALL_CHARS, line, BUCKET_LINE_CHARS);
  r[INDEX_PORTABLE_RECORD_BYTES - 2] = '\r';
  r[INDEX_PORTABLE_RECORD_BYTES - 1] = '\n';
  return r;
}

}  // namespace

std::vector<std::string> other_home_calls(const std::string& call) {
  std::string c = call;
  while (!c.empty() && c.back() == ' ') c.pop_back();
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t slash = c.find('/', from);
    parts.push_back(c.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  size_t longest = 0;
  for (const std::string& p : parts) longest = std::max(longest, p.size());
  std::vector<std::string> homes;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p.empty() || p.size() != longest || p == parts[0]) continue;
    if (std::find(homes.begin(), homes.end(), p) == homes.end()) homes.push_back(p);
  }
  return homes;
}

void write_call_index(RunState& run) {
  std::vector<SparseList> lists(TREES);
  // Portable records: their own call and the line, sorted afterwards by that call, then by
  // the form worked; equal ones keep the lookup files' order.
  std::vector<PortableRecord> portable;
  char line[BUCKET_LINE_BYTES];
  for (int i = 1; i <= BUCKET_COUNT; ++i) {
    File file;
    open_file(run.output, file, bucket_name(i), OpenMode::read_nofollow);
    Reader reader(file);
    int64_t n = file_size(file) / BUCKET_LINE_BYTES;
    for (int64_t k = 0; k < n; ++k) {
      read_bytes(reader, line, BUCKET_LINE_BYTES);
      lists[i - 1].add(line + CALL_AT);
      if (std::memchr(line + CALL_AT, '/', CALL_CHARS) == nullptr) continue;
      for (const std::string& home : other_home_calls(std::string(line + CALL_AT, CALL_CHARS)))
        portable.push_back(portable_record(home, line));
    }
    close_file(file);
  }
  std::stable_sort(portable.begin(), portable.end(), [](const PortableRecord& a, const PortableRecord& b) {
    int c = std::memcmp(a.data(), b.data(), CALL_CHARS);
    if (c != 0) return c < 0;
    return std::memcmp(a.data() + CALL_CHARS + CALL_AT, b.data() + CALL_CHARS + CALL_AT, CALL_CHARS) < 0;
  });
  for (const PortableRecord& p : portable) lists[TREES - 1].add(p.data());

  // Where each list's entries go, and the portable records after all of them.
  std::vector<int64_t> entries_at(TREES);
  int64_t at = INDEX_RECORD_BYTES + static_cast<int64_t>(TREES) * INDEX_SLOT_RECORDS * INDEX_RECORD_BYTES;
  for (int t = 0; t < TREES; ++t) {
    entries_at[t] = at;
    at += static_cast<int64_t>(lists[t].entries.size()) * INDEX_RECORD_BYTES;
  }
  const int64_t portable_at = at;

  std::string temporary = std::string(INDEX_FILE_NAME) + ".tmp";
  File file;
  open_file(run.output, file, temporary, OpenMode::create_nofollow);
  Writer w(file);
  put_record(w, INDEX_HEADER);
  for (int t = 0; t < TREES; ++t) {
    const SparseList& list = lists[t];
    bool is_portable = t == TREES - 1;
    put_record(w, number(list.records, 12) + " " + number(entries_at[t], 12));
    put_record(w, number(is_portable ? portable_at : 0, 12) + " " +
                      number(is_portable ? INDEX_PORTABLE_RECORD_BYTES : BUCKET_LINE_BYTES, 4));
    int64_t step = list.top_step();
    int written = 0;
    for (size_t k = 0; k < list.entries.size(); k += static_cast<size_t>(step), ++written)
      put_record(w, entry_text(list.entries[k]));
    for (; written < INDEX_TOP_ENTRIES; ++written) put_record(w, "");
  }
  for (const SparseList& list : lists)
    for (const Entry& e : list.entries) put_record(w, entry_text(e));
  for (const PortableRecord& p : portable) write_bytes(w, p.data(), p.size());
  flush_writer(w);
  close_file(file);
  rename_file(run.output, temporary, INDEX_FILE_NAME);
}
