// One ADIF QSO record as one 40-character export line: date "05-May-98 ", time "HHMM  ",
// the frequency in 6 characters, the mode in 5 and the call sign in 13, so that everything
// after it treats the record as it treats a line of the fixed-width export.
#pragma once

#include <string>

#include "pelmora/adif_reader.h"

// Why a record gives no line; none when it gives one.
enum class AdifSkip {
  none,
  no_call,
  call_too_long,     // more than 13 characters
  call_not_plain,    // a blank or a control character inside the call sign
  no_date,
  bad_date,          // not YYYYMMDD, or no such day
  year_out_of_range, // outside 1955..2054, the years two digits stand for in the sort
  no_time,
  bad_time,          // not HHMM or HHMMSS, or no such time
};
constexpr int ADIF_SKIP_KINDS = 9;

// Where the line's frequency came from.
enum class AdifFrequency { freq, band, none };

struct AdifLine {
  AdifSkip skip = AdifSkip::none;
  AdifFrequency frequency = AdifFrequency::none;
  bool freq_unreadable = false;  // a FREQ that is not a number of MHz, or too large for 6 characters
};

// Fills line[0..40) from a QSO record; when the result's skip is not none the line is not
// to be used.
AdifLine adif_export_line(const AdifRecord& record, char* line);

// What the run reports for each reason, "no CALL" and so on.
const char* adif_skip_text(AdifSkip skip);

// FREQ (MHz, "." or a decimal comma as its mark) in the export's 6 characters, left-aligned; digits after
// the point that do not fit are dropped, never rounded, so the whole MHz and with them the
// band stay as logged. False when it is not such a number or its whole MHz need more than 6.
bool adif_frequency_text(const std::string& freq, char* out6);
// The lower edge of an ADIF band name (any case, "20m", "70CM"), as FREQ text; nullptr for a
// name that is no band.
const char* adif_band_lower_edge(const std::string& band);

// The station's own call from a header or a QSO record: STATION_CALLSIGN, else OPERATOR,
// upper-case; empty when neither is there.
std::string adif_station_call(const AdifRecord& record);
