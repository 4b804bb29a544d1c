#include "pelmora/adif_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pelmora/adif_export_line.h"

namespace {

struct ReadResult {
  std::vector<AdifRecord> records;
  AdifEnd end;
};

// Feeds the bytes in pieces of `piece` bytes, as a file read in buffers would.
ReadResult read_all(const std::string& bytes, size_t piece) {
  ReadResult r;
  AdifReader reader;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    size_t n = std::min(piece, bytes.size() - at);
    const char* p = bytes.data() + at;
    while (n > 0) {
      AdifRecord rec;
      bool done = false;
      size_t used = adif_consume(reader, p, n, rec, &done);
      p += used;
      n -= used;
      if (done) r.records.push_back(std::move(rec));
    }
  }
  r.end = adif_finish(reader);
  return r;
}

// "H|NAME=data|NAME=data" or "Q|..." for each record, to compare whole readings at a glance.
std::string describe(const ReadResult& r) {
  std::string s;
  for (const AdifRecord& rec : r.records) {
    s += rec.kind == AdifRecordKind::header ? "H" : "Q";
    for (const AdifField& f : rec.fields) s += "|" + f.name + (f.type.empty() ? "" : ":" + f.type) + "=" + f.data;
    s += "\n";
  }
  if (r.end.record_dropped) s += "dropped\n";
  if (r.end.data_cut) s += "cut\n";
  return s;
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ADIF_FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << name;
  return s.str();
}

TEST(AdifReader, ReadsFieldsHeadersAndRecords) {
  struct Case {
    const char* input;
    const char* records;
  } cases[] = {
      {"", ""},
      {"free text<EOH>", "H\n"},
      {"<adif_ver:5>3.1.4<eoh><call:4>K1AB<eor>", "H|ADIF_VER=3.1.4\nQ|CALL=K1AB\n"},
      {"<CALL:4>K1AB<EOR><CALL:2>W1<EOR>", "Q|CALL=K1AB\nQ|CALL=W1\n"},
      {"<Qso_Date:8:D>20240101<EOR>", "Q|QSO_DATE:D=20240101\n"},
      // The length counts bytes: the data may hold "<", ">", "<EOR>" and line breaks.
      {"<C:11>a<b>\r\n<EOR><EOR>", "Q|C=a<b>\r\n<EOR>\n"},
      {"<C:3>\xc3\xbc" "x<EOR>", "Q|C=\xc3\xbc" "x\n"},
      // Text between fields and things that are not tags are passed over.
      {"x <a b:1>z < <CALL:2>W1 junk > <EOR>", "Q|CALL=W1\n"},
      {"<CALL:2>W1<EOR >x<:3>abc<CALL:x>y<EOR>", "Q|CALL=W1\n"},
      {"<C:0><EOR>", "Q|C=\n"},
      {"<EOR>", "Q\n"},
      // Only the first <EOH>, before anything has ended, ends a header.
      {"<EOR><EOH><C:1>a<EOR>", "Q\nQ|C=a\n"},
      // The end of the input: a record without <EOR> is dropped, and a length running past
      // the end says so too.
      {"<CALL:2>W1<EOR><CALL:2>W2", "Q|CALL=W1\ndropped\n"},
      {"<CALL:2>W1<EOR><CALL:20>W2<EOR>", "Q|CALL=W1\ndropped\ncut\n"},
      {"<EOH>x<EOR>trailing text", "H\nQ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string bytes = c.input;
    EXPECT_EQ(describe(read_all(bytes, bytes.size() + 1)), c.records);
    EXPECT_EQ(describe(read_all(bytes, 1)), c.records);
  }
}

TEST(AdifReader, AnyPieceSizeGivesTheSameRecords) {
  for (const char* name : {"free_text_header.adi", "field_header.adi", "no_header.adi", "skipped.adi", "long_length.adi"}) {
    SCOPED_TRACE(name);
    std::string bytes = fixture(name);
    ASSERT_FALSE(bytes.empty());
    std::string whole = describe(read_all(bytes, bytes.size()));
    for (size_t piece : {1, 2, 3, 7, 64}) EXPECT_EQ(describe(read_all(bytes, piece)), whole) << piece;
  }
}

TEST(AdifReader, KeepsMemoryBounded) {
  // A claimed length of a terabyte: the data is kept up to its bound and the record never ends.
  std::string huge = "<CALL:2>W1<NOTES:1000000000000>" + std::string(10000, 'x');
  ReadResult r = read_all(huge, 4096);
  EXPECT_TRUE(r.records.empty());
  EXPECT_TRUE(r.end.record_dropped);
  EXPECT_TRUE(r.end.data_cut);

  std::string long_data = "<NOTES:1000>" + std::string(1000, 'y') + "<EOR>";
  r = read_all(long_data, 100);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].fields[0].data.size(), ADIF_DATA_KEPT);
  EXPECT_EQ(r.records[0].fields[0].length, 1000u);

  // A tag that never closes stops being a tag at its bound; the field after it is read.
  std::string long_tag = "<" + std::string(100000, 'a') + "<CALL:2>W1<EOR>";
  EXPECT_EQ(describe(read_all(long_tag, 512)), "Q|CALL=W1\n");
  long_tag = "<" + std::string(ADIF_TAG_MAX + 1, 'a') + ">x<CALL:2>W1<EOR>";
  EXPECT_EQ(describe(read_all(long_tag, 512)), "Q|CALL=W1\n");

  std::string many;
  for (size_t i = 0; i < ADIF_FIELDS_KEPT + 10; ++i) many += "<F:1>f";
  r = read_all(many + "<EOR>", 4096);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].fields.size(), ADIF_FIELDS_KEPT);
  EXPECT_TRUE(r.records[0].fields_dropped);
}

// Every fixture against the fixed-width export lines it stands for.
TEST(AdifFixtures, GiveTheirExportLines) {
  struct Case {
    const char* name;
    int headers;
    int skipped[ADIF_SKIP_KINDS];
    int freq_unreadable;
    bool dropped, cut;
    const char* station;
  } cases[] = {
      {"free_text_header", 1, {}, 0, false, false, "DL1ABC"},
      {"field_header", 1, {}, 0, false, false, ""},
      {"no_header", 0, {}, 0, false, false, ""},
      {"skipped", 1, {0, 1, 1, 1, 1, 2, 2, 1, 1}, 1, true, false, ""},
      {"long_length", 0, {}, 0, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r = read_all(fixture(std::string(c.name) + ".adi"), 4096);
    std::string lines, station;
    int headers = 0, unreadable = 0;
    int skipped[ADIF_SKIP_KINDS] = {};
    for (const AdifRecord& rec : r.records) {
      if (rec.kind == AdifRecordKind::header) {
        ++headers;
        station = adif_station_call(rec);
        continue;
      }
      char line[40];
      AdifLine got = adif_export_line(rec, line);
      if (got.freq_unreadable) ++unreadable;
      if (got.skip != AdifSkip::none) {
        ++skipped[static_cast<int>(got.skip)];
        continue;
      }
      lines += std::string(line, 40) + "\r\n";
    }
    EXPECT_EQ(lines, fixture(std::string(c.name) + ".txt"));
    EXPECT_EQ(headers, c.headers);
    for (int i = 0; i < ADIF_SKIP_KINDS; ++i)
      EXPECT_EQ(skipped[i], c.skipped[i]) << adif_skip_text(static_cast<AdifSkip>(i));
    EXPECT_EQ(unreadable, c.freq_unreadable);
    EXPECT_EQ(r.end.record_dropped, c.dropped);
    EXPECT_EQ(r.end.data_cut, c.cut);
    EXPECT_EQ(station, c.station);
  }
}

}  // namespace
