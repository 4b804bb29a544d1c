#include "pelmora/adif_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_name_char(char c) {
  return c > ' ' && c < 127 && c != ':' && c != '<' && c != '>' && c != ',' && c != '{' && c != '}';
}

enum class TagKind { none, end_of_header, end_of_record, field };

// The text between "<" and ">": NAME, or NAME:LENGTH, or NAME:LENGTH:TYPE. Anything else is
// not a tag, and the reader goes on as if it were text between fields.
TagKind parse_tag(std::string_view tag, AdifField& field) {
  const size_t size = tag.size();
  char name[ADIF_TAG_MAX + 1];
  size_t name_end = 0;
  for (; name_end < size && tag[name_end] != ':'; ++name_end) {
    if (!is_name_char(tag[name_end])) return TagKind::none;
    name[name_end] = upper(tag[name_end]);
  }
  if (name_end == 0) return TagKind::none;
  size_t colon = name_end < size ? name_end : std::string::npos;
  std::string_view upper_name(name, name_end);
  if (colon == std::string::npos) {
    if (upper_name == "EOH") return TagKind::end_of_header;
    if (upper_name == "EOR") return TagKind::end_of_record;
    return TagKind::none;  // a name without a length holds no data
  }
  size_t digits_end = colon + 1;
  uint64_t length = 0;
  for (; digits_end < size && tag[digits_end] != ':'; ++digits_end) {
    char c = tag[digits_end];
    if (c < '0' || c > '9' || digits_end - colon > 15) return TagKind::none;  // 15 digits: more than any file
    length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  if (digits_end == colon + 1) return TagKind::none;
  size_t type_colon = digits_end < size ? digits_end : std::string::npos;
  field.name.assign(upper_name);
  if (type_colon == std::string::npos)
    field.type.clear();
  else
    field.type.assign(tag.substr(type_colon + 1));
  field.data.clear();
  field.length = length;
  return TagKind::field;
}

void keep_field(AdifRecord& record, AdifField& field) {
  if (record.fields.size() < ADIF_FIELDS_KEPT) {
    // The record's room is kept from record to record (see hand_over), and short strings
    // move without allocating.
    record.fields.push_back(std::move(field));
  } else {
    record.fields_dropped = true;
  }
  field.name.clear();
  field.type.clear();
  field.data.clear();
  field.length = 0;
}

// The record read goes to `out`; `out`'s old fields become the room of the next one.
void hand_over(AdifReader& r, AdifRecordKind kind, AdifRecord& out) {
  std::swap(out.fields, r.record.fields);
  out.fields_dropped = r.record.fields_dropped;
  out.kind = kind;
  r.record.fields.clear();
  r.record.fields_dropped = false;
  r.record.kind = AdifRecordKind::qso;
  r.header_possible = false;
}

}  // namespace

const AdifField* adif_field(const AdifRecord& record, const char* name) {
  const size_t n = std::strlen(name);
  for (const AdifField& f : record.fields)
    if (f.name.size() == n && std::memcmp(f.name.data(), name, n) == 0) return &f;
  return nullptr;
}

size_t adif_consume(AdifReader& r, const char* data, size_t n, AdifRecord& out, bool* done) {
  *done = false;
  size_t i = 0;
  while (i < n) {
    switch (r.state) {
      case AdifReader::State::text: {
        // Between fields there is mostly one blank or a line end before the next "<".
        size_t k = i;
        while (k < n && k < i + 4 && data[k] != '<') ++k;
        const void* lt = k < n && data[k] == '<' ? data + k : std::memchr(data + k, '<', n - k);
        if (lt == nullptr) return n;
        i = static_cast<size_t>(static_cast<const char*>(lt) - data) + 1;
        r.tag.clear();
        r.state = AdifReader::State::tag;
        break;
      }
      case AdifReader::State::tag: {
        // Up to the tag's end or a "<" that starts a new one, in one piece; tags are short,
        // so a plain loop beats searching twice.
        const char* p = data + i;
        size_t room = ADIF_TAG_MAX + 1 - r.tag.size();
        size_t reach = std::min(n - i, room);
        size_t span = 0;
        while (span < reach && p[span] != '>' && p[span] != '<') ++span;
        if (span < reach && p[span] == '<') {  // what came before was text: a tag starts here
          i += span + 1;
          r.tag.clear();
          break;
        }
        if (span == room) {  // longer than any tag: text after all
          i += room;
          r.state = AdifReader::State::text;
          break;
        }
        const char* gt = span < n - i ? p + span : nullptr;
        if (gt == nullptr) {  // the tag goes on in the next piece
          r.tag.append(p, span);
          i += span;
          break;
        }
        // A whole tag in this piece is read where it lies.
        std::string_view tag = r.tag.empty() ? std::string_view(p, span) : std::string_view(r.tag.append(p, span));
        i += span + 1;  // and the ">"
        r.state = AdifReader::State::text;
        switch (parse_tag(tag, r.field)) {
          case TagKind::none:
            break;
          case TagKind::end_of_header:
            // Only before anything else has ended; a stray one later is ignored.
            if (r.header_possible) {
              hand_over(r, AdifRecordKind::header, out);
              *done = true;
              return i;
            }
            break;
          case TagKind::end_of_record:
            hand_over(r, AdifRecordKind::qso, out);
            *done = true;
            return i;
          case TagKind::field:
            if (r.field.length == 0) {
              keep_field(r.record, r.field);
            } else {
              r.data_left = r.field.length;
              r.state = AdifReader::State::data;
            }
            break;
        }
        break;
      }
      case AdifReader::State::data: {
        size_t take = static_cast<size_t>(std::min<uint64_t>(r.data_left, n - i));
        size_t room = ADIF_DATA_KEPT - std::min(ADIF_DATA_KEPT, r.field.data.size());
        r.field.data.append(data + i, std::min(take, room));
        i += take;
        r.data_left -= take;
        if (r.data_left == 0) {
          keep_field(r.record, r.field);
          r.state = AdifReader::State::text;
        }
        break;
      }
    }
  }
  return n;
}

AdifEnd adif_finish(AdifReader& r) {
  AdifEnd end;
  end.data_cut = r.state == AdifReader::State::data;
  end.record_dropped = end.data_cut || !r.record.fields.empty() || r.record.fields_dropped;
  r = AdifReader();
  return end;
}
