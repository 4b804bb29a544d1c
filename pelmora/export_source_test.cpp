#include "pelmora/export_source.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DetectExportFormat, AdifByItsFirstTagOrItsEndOfHeader) {
  struct Case {
    std::string head;
    ExportFormat format;
  } cases[] = {
      {"<ADIF_VER:5>3.1.4<EOH>", ExportFormat::adif},
      {"<call:4>K1AB<eor>", ExportFormat::adif},
      {"<QSO_DATE:8:D>20240101", ExportFormat::adif},
      {"\xEF\xBB\xBF\r\n  <CALL:4>K1AB", ExportFormat::adif},  // a byte-order mark and blank lines
      {"<EOH>", ExportFormat::adif},
      {"<eor>", ExportFormat::adif},
      {"Exported by some logger\r\n<adif_ver:5>3.1.0\r\n<eoh>\r\n", ExportFormat::adif},
      {"# comment\n// more\nno fields at all <EoH>", ExportFormat::adif},
      {"13-Feb-96 0726  7.154 SSTV OH6X         \r\n", ExportFormat::fixed_width},
      {"", ExportFormat::fixed_width},
      {"<html>", ExportFormat::fixed_width},     // a tag without a length holds no data
      {"<CALL:>x", ExportFormat::fixed_width},   // no length digits
      {"<CALL:4x>", ExportFormat::fixed_width},
      {"<CALL:4", ExportFormat::fixed_width},
      {"free text <EOH", ExportFormat::fixed_width},
      {"free text <E OH>", ExportFormat::fixed_width},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(detect_export_format(c.head.data(), c.head.size()), c.format);
  }
}

TEST(AdifTallyReport, OneLinePerReasonAndNothingWhenNothingWasSkipped) {
  AdifTally t;
  EXPECT_EQ(adif_tally_report(t), "");
  t.skipped[static_cast<int>(AdifSkip::no_call)] = 2;
  t.unterminated = 1;
  EXPECT_EQ(adif_tally_report(t),
            "pelmora: ADIF records skipped: 2 (no CALL)\n"
            "pelmora: ADIF records skipped: 1 (the last record, which has no <EOR>)\n");
}

}  // namespace
