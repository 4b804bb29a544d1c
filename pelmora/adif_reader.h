// A streamed reader of ADIF's text form (.adi): bytes go in as they come, in pieces of any
// size, and whole records come out one at a time. Fields are <NAME:LENGTH[:TYPE]>DATA with
// LENGTH counting the data's bytes, which may hold "<", ">", CR and LF; anything between
// fields is ignored; <EOH> ends the header and <EOR> a record. Pure: no files, no globals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Memory stays bounded whatever the input: a tag longer than this is not a tag, a field's
// data is kept up to ADIF_DATA_KEPT bytes (its full length is still known) and a record keeps
// its first ADIF_FIELDS_KEPT fields.
constexpr size_t ADIF_TAG_MAX = 256;
constexpr size_t ADIF_DATA_KEPT = 256;
constexpr size_t ADIF_FIELDS_KEPT = 512;

struct AdifField {
  std::string name;      // upper-cased
  std::string type;      // the type letter(s) as written, empty when none
  std::string data;      // the first ADIF_DATA_KEPT bytes
  uint64_t length = 0;   // the length the tag gave
};

enum class AdifRecordKind { header, qso };

struct AdifRecord {
  AdifRecordKind kind = AdifRecordKind::qso;
  std::vector<AdifField> fields;
  bool fields_dropped = false;  // more than ADIF_FIELDS_KEPT fields
};

// The field's data, or nullptr when the record has no field of that (upper-case) name. The
// first of several fields of one name counts.
const AdifField* adif_field(const AdifRecord& record, const char* name);

struct AdifReader {
  enum class State { text, tag, data } state = State::text;
  bool header_possible = true;  // nothing has ended yet: <EOH> may still close a header
  std::string tag;              // between "<" and ">"
  AdifField field;              // the field whose data is being read
  uint64_t data_left = 0;
  AdifRecord record;            // the fields of the record being read
};

// Reads from data[0..n) until a record is complete or the bytes run out. Returns the number
// of bytes used; *done is true when `out` holds a complete record (header or QSO), and the
// caller passes the rest of its bytes again.
size_t adif_consume(AdifReader& reader, const char* data, size_t n, AdifRecord& out, bool* done);

// What the end of the input left unfinished.
struct AdifEnd {
  bool record_dropped = false;  // fields read after the last <EOR> (or <EOH>) with no <EOR>
  bool data_cut = false;        // the last field's length ran past the end of the input
};
// Call once after the last byte; the reader starts afresh afterwards.
AdifEnd adif_finish(AdifReader& reader);
