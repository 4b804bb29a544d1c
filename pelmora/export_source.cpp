#include "pelmora/export_source.h"

#include <cstring>

#include "pelmora/file_io.h"
#include "pelmora/interrupt.h"
#include "pelmora/fixed_width_reader.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_tag(const char* p, size_t n) {
  if (n == 0 || p[0] != '<') return false;
  size_t i = 1;
  std::string name;
  while (i < n && p[i] != ':' && p[i] != '>' && name.size() <= ADIF_TAG_MAX) name += upper(p[i++]);
  if (i >= n || name.empty()) return false;
  if (p[i] == '>') return name == "EOH" || name == "EOR";
  ++i;  // the colon: a length must follow
  size_t digits = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') ++i, ++digits;
  return digits > 0 && i < n && (p[i] == '>' || p[i] == ':');
}

bool holds_end_of_header(const char* p, size_t n) {
  for (size_t i = 0; i + 5 <= n; ++i)
    if (p[i] == '<' && upper(p[i + 1]) == 'E' && upper(p[i + 2]) == 'O' && upper(p[i + 3]) == 'H' && p[i + 4] == '>')
      return true;
  return false;
}

// `word` (upper case) at p, in any case.
bool starts_with_word(const char* p, size_t n, const char* word) {
  size_t len = std::strlen(word);
  if (n < len) return false;
  for (size_t i = 0; i < len; ++i)
    if (upper(p[i]) != word[i]) return false;
  return true;
}

// An <ADX> start tag (any case), with or without attributes.
bool holds_adx_element(const char* p, size_t n) {
  for (size_t i = 0; i + 5 <= n; ++i) {
    if (p[i] != '<' || !starts_with_word(p + i + 1, n - i - 1, "ADX")) continue;
    char after = p[i + 4];
    if (after == '>' || after == ' ' || after == '\t' || after == '\r' || after == '\n') return true;
  }
  return false;
}

bool next_adif_line(ExportSource& s, char* line) {
  Reader& in = *s.reader;
  for (;;) {
    if (in.pos == in.len && at_end(in)) {
      AdifEnd end = adif_finish(s.adif);
      if (end.record_dropped) ++s.tally.unterminated;
      s.tally.data_cut = s.tally.data_cut || end.data_cut;
      s.ended = true;
      return false;
    }
    AdifRecord& record = s.record;
    bool done = false;
    in.pos += adif_consume(s.adif, in.buffer.data() + in.pos, in.len - in.pos, record, &done);
    if (!done) continue;
    check_interrupt();  // a file of records that give no line is a long loop too
    if (s.tally.station.empty()) s.tally.station = adif_station_call(record);
    if (record.kind == AdifRecordKind::header) continue;
    AdifLine got = adif_export_line(record, line);
    if (got.freq_unreadable) ++s.tally.freq_unreadable;
    if (got.skip != AdifSkip::none) {
      ++s.tally.skipped[static_cast<int>(got.skip)];
      continue;
    }
    if (got.frequency == AdifFrequency::none) ++s.tally.no_frequency;
    ++s.tally.lines;
    return true;
  }
}

}  // namespace

ExportFormat detect_export_format(const char* head, size_t n) {
  size_t i = 0;
  if (n >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0) i = 3;
  while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
  if (starts_with_tag(head + i, n - i)) return ExportFormat::adif;
  if (holds_end_of_header(head, n)) return ExportFormat::adif;
  // A file of the export's own shape is read as one, whatever its lines say.
  bool export_shaped = n >= static_cast<size_t>(EXPORT_LINE_BYTES) && head[EXPORT_LINE_CHARS] == '\r' && head[EXPORT_LINE_CHARS + 1] == '\n';
  if (export_shaped) return ExportFormat::fixed_width;
  if (starts_with_word(head + i, n - i, "START-OF-LOG:")) return ExportFormat::cabrillo;
  if (starts_with_word(head + i, n - i, "<?XML") && holds_adx_element(head + i, n - i)) return ExportFormat::adx;
  return ExportFormat::fixed_width;
}

const char* other_format_name(ExportFormat format) {
  switch (format) {
    case ExportFormat::cabrillo: return "a Cabrillo log";
    case ExportFormat::adx: return "an ADX (XML ADIF) file";
    case ExportFormat::fixed_width: return "a Skelda export";
    case ExportFormat::adif: return "an ADIF file";
  }
  return "";
}

bool next_export_line(ExportSource& s, char* line, bool* complete) {
  if (s.ended) return false;
  if (s.format == ExportFormat::adif) {
    *complete = next_adif_line(s, line);
    return *complete;
  }
  if (at_end(*s.reader)) {
    s.ended = true;
    return false;
  }
  *complete = read_export_line(*s.reader, line, s.each_skipped_buffer);
  return true;
}

std::string adif_tally_report(const AdifTally& t) {
  std::string out;
  auto say = [&](int64_t n, const std::string& what) {
    if (n > 0) out += "pelmora: ADIF records skipped: " + std::to_string(n) + " (" + what + ")\n";
  };
  for (int i = 1; i < ADIF_SKIP_KINDS; ++i) say(t.skipped[i], adif_skip_text(static_cast<AdifSkip>(i)));
  say(t.unterminated, t.data_cut ? "the last record, whose field length runs past the end of the file"
                                 : "the last record, which has no <EOR>");
  if (t.freq_unreadable > 0)
    out += "pelmora: ADIF records whose FREQ is not a number of MHz (BAND used where given): " +
           std::to_string(t.freq_unreadable) + "\n";
  if (t.no_frequency > 0)
    out += "pelmora: ADIF records with neither a usable FREQ nor a known BAND (frequency left blank): " +
           std::to_string(t.no_frequency) + "\n";
  return out;
}
