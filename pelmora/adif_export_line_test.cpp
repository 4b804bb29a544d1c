#include "pelmora/adif_export_line.h"

#include <gtest/gtest.h>

#include "pelmora/bucket_line.h"

namespace {

TEST(AdifFrequencyText, FitsSixCharactersWithoutRounding) {
  struct Case {
    const char* freq;
    const char* text;  // nullptr: not readable
  } cases[] = {
      {"14.07400", "14.074"}, {"7.074", "7.074 "},   {"144.174", "144.17"}, {"1296.200", "1296.2"},
      {"10368.100", "10368 "}, {"241000", "241000"}, {"7.99999", "7.9999"}, {"14", "14    "},
      {".5", "0.5   "},       {"5.", "5     "},     {"0014.1", "14.1  "},  {" 3.5 ", "3.5   "},
      {"0.1357", "0.1357"},   {"1000000", nullptr}, {"14,074", "14.074"}, {"-14.0", nullptr},
      {"+14.0", nullptr},     {"1e1", nullptr},     {".", nullptr},        {"", nullptr},
      {"14.0.1", nullptr},    {"7,025", "7.025 "},  {",5", "0.5   "},    {"14,0.1", nullptr},
      {"1.234,5", nullptr},   {"7,", "7     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    char out[6];
    bool ok = adif_frequency_text(c.freq, out);
    EXPECT_EQ(ok, c.text != nullptr);
    if (ok && c.text != nullptr) {
      EXPECT_EQ(std::string(out, 6), c.text);
      // What the lookup file will show: the band of the logged whole MHz.
      EXPECT_EQ(static_cast<int>(real_value(trim_right(std::string(out, 6)))),
                static_cast<int>(std::stod(c.freq[0] == ',' ? "0" : c.freq)));
    }
  }
}

TEST(AdifBandLowerEdge, NamesInAnyCase) {
  EXPECT_STREQ(adif_band_lower_edge("20m"), "14.0");
  EXPECT_STREQ(adif_band_lower_edge("20M"), "14.0");
  EXPECT_STREQ(adif_band_lower_edge(" 70CM "), "420");
  EXPECT_STREQ(adif_band_lower_edge("2190m"), "0.1357");
  EXPECT_STREQ(adif_band_lower_edge("submm"), "300000");
  EXPECT_EQ(adif_band_lower_edge("20"), nullptr);
  EXPECT_EQ(adif_band_lower_edge(""), nullptr);
  // Every lower edge makes a 6-character frequency.
  for (const char* band : {"2190m", "630m", "560m", "160m", "80m", "60m", "40m", "30m", "20m", "17m", "15m",
                           "12m", "10m", "8m", "6m", "5m", "4m", "2m", "1.25m", "70cm", "33cm", "23cm", "13cm",
                           "9cm", "6cm", "3cm", "1.25cm", "6mm", "4mm", "2.5mm", "2mm", "1mm", "submm"}) {
    char out[6];
    EXPECT_TRUE(adif_frequency_text(adif_band_lower_edge(band), out)) << band;
  }
}

AdifRecord record(std::initializer_list<std::pair<const char*, const char*>> fields) {
  AdifRecord r;
  for (auto& [name, data] : fields) {
    AdifField f;
    f.name = name;
    f.data = data;
    f.length = f.data.size();
    r.fields.push_back(f);
  }
  return r;
}

TEST(AdifExportLine, MapsEachField) {
  struct Case {
    AdifRecord rec;
    const char* line;
    AdifFrequency from;
  } cases[] = {
      {record({{"CALL", "ok1abc"}, {"QSO_DATE", "20240105"}, {"TIME_ON", "123456"}, {"FREQ", "14.0255"}, {"MODE", "cw"}}),
       "05-Jan-24 1234  14.025CW   OK1ABC       ", AdifFrequency::freq},
      {record({{"CALL", "G4A"}, {"QSO_DATE", "19551231"}, {"TIME_ON", "0000"}, {"BAND", "6m"}, {"MODE", "MFSK"}, {"SUBMODE", "FT4"}}),
       "31-Dec-55 0000  50    FT4  G4A          ", AdifFrequency::band},
      {record({{"CALL", "G4A"}, {"QSO_DATE", "20540101"}, {"TIME_ON", "2359"}, {"FREQ", "x"}, {"BAND", "160M"}, {"MODE", "DIGITALVOICE"}}),
       "01-Jan-54 2359  1.8   DIGITG4A          ", AdifFrequency::band},
      // An empty SUBMODE leaves MODE; no FREQ and no BAND leaves the frequency blank.
      {record({{"CALL", " DL1ABCDEFGHI "}, {"QSO_DATE", "20000229"}, {"TIME_ON", "1200"}, {"SUBMODE", ""}, {"MODE", "psk31"}}),
       "29-Feb-00 1200        PSK31DL1ABCDEFGHI ", AdifFrequency::none},
      {record({{"CALL", "W1AW/7"}, {"QSO_DATE", "20240101"}, {"TIME_ON", "0101"}, {"FREQ", "28"}}),
       "01-Jan-24 0101  28         W1AW/7       ", AdifFrequency::freq},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char line[40];
    AdifLine got = adif_export_line(c.rec, line);
    EXPECT_EQ(got.skip, AdifSkip::none);
    EXPECT_EQ(std::string(line, 40), c.line);
    EXPECT_EQ(got.frequency, c.from);
  }
}

TEST(AdifExportLine, SaysWhyARecordGivesNoLine) {
  struct Case {
    AdifRecord rec;
    AdifSkip skip;
  } cases[] = {
      {record({{"QSO_DATE", "20240101"}, {"TIME_ON", "1200"}}), AdifSkip::no_call},
      {record({{"CALL", "  "}, {"QSO_DATE", "20240101"}, {"TIME_ON", "1200"}}), AdifSkip::no_call},
      {record({{"CALL", "DL1ABCDEFGHIJ"}, {"QSO_DATE", "20240101"}, {"TIME_ON", "1200"}}), AdifSkip::none},
      {record({{"CALL", "DL1ABCDEFGHIJK"}, {"QSO_DATE", "20240101"}, {"TIME_ON", "1200"}}), AdifSkip::call_too_long},
      {record({{"CALL", "DL1\r\nA"}, {"QSO_DATE", "20240101"}, {"TIME_ON", "1200"}}), AdifSkip::call_not_plain},
      {record({{"CALL", "K1A"}, {"TIME_ON", "1200"}}), AdifSkip::no_date},
      {record({{"CALL", "K1A"}, {"QSO_DATE", "2024011"}, {"TIME_ON", "1200"}}), AdifSkip::bad_date},
      {record({{"CALL", "K1A"}, {"QSO_DATE", "20241301"}, {"TIME_ON", "1200"}}), AdifSkip::bad_date},
      {record({{"CALL", "K1A"}, {"QSO_DATE", "19000229"}, {"TIME_ON", "1200"}}), AdifSkip::bad_date},
      {record({{"CALL", "K1A"}, {"QSO_DATE", "20240431"}, {"TIME_ON", "1200"}}), AdifSkip::bad_date},
      {record({{"CALL", "K1A"}, {"QSO_DATE", "19541231"}, {"TIME_ON", "1200"}}), AdifSkip::year_out_of_range},
      {record({{"CALL", "K1A"}, {"QSO_DATE", "20550101"}, {"TIME_ON", "1200"}}), AdifSkip::year_out_of_range},
      {record({{"CALL", "K1A"}, {"QSO_DATE", "20240101"}}), AdifSkip::no_time},
      {record({{"CALL", "K1A"}, {"QSO_DATE", "20240101"}, {"TIME_ON", "120"}}), AdifSkip::bad_time},
      {record({{"CALL", "K1A"}, {"QSO_DATE", "20240101"}, {"TIME_ON", "2400"}}), AdifSkip::bad_time},
      {record({{"CALL", "K1A"}, {"QSO_DATE", "20240101"}, {"TIME_ON", "120060"}}), AdifSkip::bad_time},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(adif_skip_text(c.skip));
    char line[40];
    EXPECT_EQ(adif_export_line(c.rec, line).skip, c.skip);
  }
}

TEST(AdifStationCall, StationCallsignElseOperator) {
  EXPECT_EQ(adif_station_call(record({{"OPERATOR", "dl2x"}, {"STATION_CALLSIGN", "dl0abc"}})), "DL0ABC");
  EXPECT_EQ(adif_station_call(record({{"OPERATOR", " dl2x "}})), "DL2X");
  EXPECT_EQ(adif_station_call(record({{"CALL", "K1A"}})), "");
}

}  // namespace
