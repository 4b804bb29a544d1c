// libFuzzer target for the ADIF reader and the record-to-line mapping: the input is read
// once whole and once in pieces whose sizes the input's first byte picks; both readings must
// give the same records and the same end, every kept field within its bounds, and every
// record a line or a reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelmora/adif_export_line.h"
#include "pelmora/adif_reader.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "adif_reader_fuzz: %s\n", what);
  std::abort();
}

std::string read_all(const uint8_t* data, size_t size, size_t piece, AdifEnd* end) {
  std::string out;
  AdifReader reader;
  for (size_t at = 0; at < size; at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    const char* p = reinterpret_cast<const char*>(data) + at;
    while (n > 0) {
      AdifRecord rec;
      bool done = false;
      size_t used = adif_consume(reader, p, n, rec, &done);
      check(used <= n, "used more bytes than given");
      check(used > 0 || done, "made no progress");
      p += used;
      n -= used;
      if (!done) continue;
      check(rec.fields.size() <= ADIF_FIELDS_KEPT, "too many fields kept");
      out += rec.kind == AdifRecordKind::header ? "H" : "Q";
      for (const AdifField& f : rec.fields) {
        check(f.data.size() <= ADIF_DATA_KEPT, "too much data kept");
        check(f.data.size() == (f.length < ADIF_DATA_KEPT ? f.length : ADIF_DATA_KEPT), "data and length disagree");
        out += "|" + f.name + ":" + f.type + "=" + f.data;
      }
      out += "\n";
      if (rec.kind == AdifRecordKind::qso) {
        char line[41];
        line[40] = '\x7f';
        AdifLine got = adif_export_line(rec, line);
        check(line[40] == '\x7f', "wrote past the line");
        if (got.skip == AdifSkip::none) {
          for (int i = 27; i < 40; ++i) check(static_cast<uint8_t>(line[i]) >= ' ', "a control byte in the call sign");
          out += std::string(line, 40) + "\n";
        }
      }
    }
  }
  *end = adif_finish(reader);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t piece = size > 0 ? 1 + data[0] % 17 : 1;
  AdifEnd whole_end, pieces_end;
  std::string whole = read_all(data, size, size + 1, &whole_end);
  std::string pieces = read_all(data, size, piece, &pieces_end);
  check(whole == pieces, "pieces gave other records than the whole input");
  check(whole_end.record_dropped == pieces_end.record_dropped && whole_end.data_cut == pieces_end.data_cut,
        "pieces gave another end");
  return 0;
}
