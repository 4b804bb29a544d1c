#include "pelmora/adif_reader.h"

#include <algorithm>
#include <cstring>

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_name_char(char c) {
  return c > ' ' && c < 127 && c != ':' && c != '<' && c != '>' && c != ',' && c != '{' && c != '}';
}

enum class TagKind { none, end_of_header, end_of_record, field };

// The text between "<" and ">": NAME, or NAME:LENGTH, or NAME:LENGTH:TYPE. Anything else is
// not a tag, and the reader goes on as if it were text between fields.
TagKind parse_tag(const std::string& tag, AdifField& field) {
  size_t colon = tag.find(':');
  std::string name = tag.substr(0, colon);
  if (name.empty()) return TagKind::none;
  for (char& c : name) {
    if (!is_name_char(c)) return TagKind::none;
    c = upper(c);
  }
  if (colon == std::string::npos) {
    if (name == "EOH") return TagKind::end_of_header;
    if (name == "EOR") return TagKind::end_of_record;
    return TagKind::none;  // a name without a length holds no data
  }
  size_t type_colon = tag.find(':', colon + 1);
  size_t digits_end = type_colon == std::string::npos ? tag.size() : type_colon;
  size_t digits = digits_end - colon - 1;
  if (digits == 0 || digits > 15) return TagKind::none;  // 15 digits: more than any file
  uint64_t length = 0;
  for (size_t i = colon + 1; i < digits_end; ++i) {
    if (tag[i] < '0' || tag[i] > '9') return TagKind::none;
    length = length * 10 + static_cast<uint64_t>(tag[i] - '0');
  }
  field.name = std::move(name);
  field.type = type_colon == std::string::npos ? std::string() : tag.substr(type_colon + 1);
  field.data.clear();
  field.length = length;
  return TagKind::field;
}

void keep_field(AdifRecord& record, AdifField& field) {
  if (record.fields.size() < ADIF_FIELDS_KEPT)
    record.fields.push_back(std::move(field));
  else
    record.fields_dropped = true;
  field = AdifField();
}

void hand_over(AdifReader& r, AdifRecordKind kind, AdifRecord& out) {
  out = std::move(r.record);
  out.kind = kind;
  r.record = AdifRecord();
  r.header_possible = false;
}

}  // namespace

const AdifField* adif_field(const AdifRecord& record, const char* name) {
  for (const AdifField& f : record.fields)
    if (f.name == name) return &f;
  return nullptr;
}

size_t adif_consume(AdifReader& r, const char* data, size_t n, AdifRecord& out, bool* done) {
  *done = false;
  size_t i = 0;
  while (i < n) {
    switch (r.state) {
      case AdifReader::State::text: {
        const void* lt = std::memchr(data + i, '<', n - i);
        if (lt == nullptr) return n;
        i = static_cast<size_t>(static_cast<const char*>(lt) - data) + 1;
        r.tag.clear();
        r.state = AdifReader::State::tag;
        break;
      }
      case AdifReader::State::tag: {
        char c = data[i++];
        if (c == '<') {  // what came before was text: a tag starts here
          r.tag.clear();
          break;
        }
        if (c != '>') {
          r.tag += c;
          if (r.tag.size() > ADIF_TAG_MAX) r.state = AdifReader::State::text;
          break;
        }
        r.state = AdifReader::State::text;
        switch (parse_tag(r.tag, r.field)) {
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
