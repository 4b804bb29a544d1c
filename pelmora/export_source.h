// Where the split takes its export lines from: the fixed-width export itself, or an ADIF file
// whose QSO records become such lines on the way. Which one is told by the file's first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "pelmora/adif_export_line.h"
#include "pelmora/adif_reader.h"

struct Reader;

// cabrillo and adx are other loggers' formats that pelmora refuses rather than misread.
enum class ExportFormat { fixed_width, adif, cabrillo, adx };

// The bytes a file starts with tell its format; this many are enough.
constexpr size_t FORMAT_PROBE_BYTES = 64 * 1024;

// ADIF when, after an optional UTF-8 byte-order mark and white space, the file starts with a
// field tag (<NAME:LENGTH...>) or <EOH>/<EOR> in any case, or when <EOH> (any case) comes
// within the bytes given. A file whose first line is not an export line (40 characters and
// CR LF) is a Cabrillo log when it starts (after the same mark and blanks) with
// START-OF-LOG:, an ADX file when it starts with <?xml and holds an <ADX> element, any case.
// Anything else is the fixed-width export.
ExportFormat detect_export_format(const char* head, size_t n);
// The format's name as a refusal says it ("a Cabrillo log").
const char* other_format_name(ExportFormat format);

// What reading an ADIF file found besides its lines.
struct AdifTally {
  int64_t lines = 0;                        // records that became export lines
  int64_t skipped[ADIF_SKIP_KINDS] = {};    // by reason
  int64_t freq_unreadable = 0;              // FREQ not a number of MHz: BAND used, or none
  int64_t no_frequency = 0;                 // neither a usable FREQ nor a known BAND
  int64_t unterminated = 0;                 // the last record, with no <EOR>
  bool data_cut = false;                    // ... because a length ran past the end of the file
  std::string station;                      // from the header, else the first QSO giving one
};

struct ExportSource {
  ExportFormat format = ExportFormat::fixed_width;
  Reader* reader = nullptr;
  AdifReader adif;
  AdifRecord record;  // the last record read, kept so that its room serves the next one
  AdifTally tally;
  bool ended = false;
  std::function<void()> each_skipped_buffer;  // see read_export_line
};

// The next line into line[0..39]. False at the end of the export; otherwise *complete tells
// whether the line is to be taken (a fixed-width line shorter than 40 characters is not).
// ADIF records that give no line are counted in the tally and passed over.
bool next_export_line(ExportSource& source, char* line, bool* complete);

// The stderr lines telling what an ADIF file's reading passed over; empty when nothing.
std::string adif_tally_report(const AdifTally& tally);
