#include "pelmora/call_index.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "pelmora/bucket_fields.h"
#include "pelmora/file_io.h"
#include "pelmora/interrupt.h"
#include "pelmora/placed_writer.h"
#include "pelmora/portable_sort.h"
#include "pelmora/run_state.h"
#include "pelmora/split_into_buckets.h"

namespace {

constexpr int CALL_CHARS = CALL_WIDTH;
static_assert(INDEX_PORTABLE_RECORD_BYTES == PORTABLE_RECORD_BYTES, "the index's records are the sort's");
constexpr int TREES = BUCKET_COUNT + 1;

struct Entry {
  char call[CALL_CHARS];
  int64_t rank;  // distinct calls among the records up to and including this one
};

// The sparse list of one sorted sequence of `records` records, fed one call at a time: each
// entry goes out as it comes, and only the slot's top entries are kept.
struct SparseList {
  int64_t records = 0;  // known before the first call: a lookup file's size, or the count sorted
  int64_t step = 1;     // every step-th entry is a top one
  int64_t fed = 0;
  int64_t distinct = 0;
  char last[CALL_CHARS] = {};
  Entry entry;  // the latest entry
  std::vector<Entry> top;

  explicit SparseList(int64_t n) : records(n) {
    step = std::max<int64_t>(1, (entries() + INDEX_TOP_ENTRIES - 1) / INDEX_TOP_ENTRIES);
  }
  int64_t entries() const { return (records + INDEX_STRIDE - 1) / INDEX_STRIDE; }
  // True when this call's record starts an entry, which is then in `entry`.
  bool add(const char* call) {
    if (fed == 0 || std::memcmp(call, last, CALL_CHARS) != 0) ++distinct;
    std::memcpy(last, call, CALL_CHARS);
    bool starts = fed % INDEX_STRIDE == 0;
    if (starts) {
      std::memcpy(entry.call, call, CALL_CHARS);
      entry.rank = distinct;
      if (fed / INDEX_STRIDE % step == 0) top.push_back(entry);
    }
    ++fed;
    return starts;
  }
};

// A record of 30 characters of `text` (cut or padded with blanks) and CR LF.
void fill_record(char* record, const std::string& text) {
  std::memset(record, ' ', INDEX_RECORD_BYTES);
  std::memcpy(record, text.data(), std::min<size_t>(text.size(), INDEX_RECORD_BYTES - 2));
  record[INDEX_RECORD_BYTES - 2] = '\r';
  record[INDEX_RECORD_BYTES - 1] = '\n';
}

void append_record(std::string& out, const std::string& text) {
  char record[INDEX_RECORD_BYTES];
  fill_record(record, text);
  out.append(record, sizeof record);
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

// The file is written front to back but for its slots, which are known only at the end:
// the lookup files' entries, one after the other as the files are read; then the portable
// list's entries and, at the place their count gives, its records, both as the sort hands the
// records out; last the header and the slots over the room left for them. Nothing the size of
// the log is held in memory.
void write_call_index(RunState& run) {
  const int64_t slots_bytes = INDEX_RECORD_BYTES + int64_t{TREES} * INDEX_SLOT_RECORDS * INDEX_RECORD_BYTES;
  const std::string temporary = std::string(INDEX_FILE_NAME) + ".tmp";
  File index;
  open_file(run.output, index, temporary, OpenMode::create_nofollow);
  seek_to(index, slots_bytes);
  Writer entries(index);
  char record[INDEX_RECORD_BYTES];
  auto put_entry = [&](const Entry& e) {
    fill_record(record, entry_text(e));
    write_bytes(entries, record, sizeof record);
  };

  std::vector<SparseList> lists;
  lists.reserve(TREES);
  std::vector<int64_t> entries_at;
  int64_t at = slots_bytes;
  // Portable records: their own call and the line, sorted by that call, then by the form
  // worked; equal ones keep the lookup files' order.
  PortableSort portable;
  start_portable_sort(portable, run.output, run.free_memory);
  char line[BUCKET_LINE_BYTES];
  for (int i = 1; i <= BUCKET_COUNT; ++i) {
    File file;
    open_file(run.output, file, bucket_name(i), OpenMode::read_nofollow);
    Reader reader(file);
    lists.emplace_back(file_size(file) / BUCKET_LINE_BYTES);
    SparseList& list = lists.back();
    entries_at.push_back(at);
    at += list.entries() * INDEX_RECORD_BYTES;
    for (int64_t k = 0; k < list.records; ++k) {
      check_interrupt();
      read_bytes(reader, line, BUCKET_LINE_BYTES);
      if (list.add(line + CALL_AT)) put_entry(list.entry);
      if (std::memchr(line + CALL_AT, '/', CALL_CHARS) == nullptr) continue;
      for (const std::string& home : other_home_calls(std::string(line + CALL_AT, CALL_CHARS)))
        add_portable_record(portable, portable_record(home, line).data());
    }
    close_file(file);
  }

  lists.emplace_back(portable.records);
  SparseList& portable_list = lists.back();
  entries_at.push_back(at);
  const int64_t portable_at = at + portable_list.entries() * INDEX_RECORD_BYTES;
  std::vector<char> records_buffer(IO_BUFFER_BYTES);
  PlacedWriter records(index, portable_at, records_buffer);
  finish_portable_sort(portable, [&](const char* r) {
    if (portable_list.add(r)) put_entry(portable_list.entry);
    records.put_bytes(r, INDEX_PORTABLE_RECORD_BYTES);
  });
  flush_writer(entries);
  records.flush();

  std::string slots;
  append_record(slots, INDEX_HEADER);
  for (int t = 0; t < TREES; ++t) {
    const SparseList& list = lists[t];
    bool is_portable = t == TREES - 1;
    append_record(slots, number(list.records, 12) + " " + number(entries_at[t], 12));
    append_record(slots, number(is_portable ? portable_at : 0, 12) + " " +
                             number(is_portable ? INDEX_PORTABLE_RECORD_BYTES : BUCKET_LINE_BYTES, 4));
    for (const Entry& e : list.top) append_record(slots, entry_text(e));
    for (size_t k = list.top.size(); k < INDEX_TOP_ENTRIES; ++k) append_record(slots, "");
  }
  write_at(index, 0, slots.data(), slots.size());
  close_file(index);
  rename_file(run.output, temporary, INDEX_FILE_NAME);
}
