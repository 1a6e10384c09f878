/*
 * Feeds in-memory texts through the reader and field lists through Writer::Encode and compares
 * whole results, error texts included, so the wording and place of an error are pinned too. Both
 * ReadAll forms drain a Reader over TextSource and return the rows read before the end or the
 * first error. The round-trip test joins the two sides: what Encode writes with a delimiter must
 * read back unchanged with the same one.
 */
#include "holdra/dbc/csv/codec.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace holdra::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct ReadOutcome {
  Rows rows;
  std::string err;
};

// The setup runs before the first Read, as the reader's settings require. Read returns false both
// at the end and on a malformed record, so the loop cannot tell them apart; an empty err means the
// input simply ended.
template <class Setup>
ReadOutcome ReadAll(const std::string& text, Setup setup) {
  Reader r(TextSource(text));
  setup(r);
  ReadOutcome out;
  std::vector<std::string> fields;
  toolkit::Error err;
  while (r.Read(fields, err)) out.rows.push_back(fields);
  out.err = err.Text();
  return out;
}

ReadOutcome ReadAll(const std::string& text) {
  return ReadAll(text, [](Reader&) {});
}

TEST(CsvReader, ReadsRfc4180Records) {
  struct Case {
    std::string text;
    Rows want;
  };
  // Rows are compared as a whole, so the skipped empty lines between "a," and ",b" must add no
  // row, while a line of just two quotes must add one row with one empty field.
  const std::vector<Case> cases = {
      {"a,b\r\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"\"x,y\",\"a\"\"b\"\n", {{"x,y", "a\"b"}}},
      {"\"l1\nl2\",\"c\r\nr\"\nz,w\n", {{"l1\nl2", "c\r\nr"}, {"z", "w"}}},
      {"a,\n\n\r\n,b\n", {{"a", ""}, {"", "b"}}},
      {"\"\"\n", {{""}}},
      {" a, b\n", {{" a", " b"}}},
      // CR alone ends a line too, as files of older tools have it.
      {"id,n\ra,1\rb,2\r", {{"id", "n"}, {"a", "1"}, {"b", "2"}}},
      {"a,1\r\nb,2\rc,3\n", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a,\"x\ry\"\rb,2", {{"a", "x\ry"}, {"b", "2"}}},
      {"a,b\r\r\rc,d", {{"a", "b"}, {"c", "d"}}},
  };
  for (const Case& c : cases) {
    ReadOutcome got = ReadAll(c.text);
    EXPECT_EQ(got.err, "") << c.text;
    EXPECT_EQ(got.rows, c.want) << c.text;
  }
}

TEST(CsvReader, ACrLfSplitAcrossReadsIsOneLineEnd) {
  // The CR is the last byte of the first 64 KiB read and its LF the first of
  // the next: line numbers count one line end there, not two.
  const std::string first(64 * 1024 - 1, 'x');
  ReadOutcome got = ReadAll(first + "\r\na,b\n");
  EXPECT_EQ(got.err, "line 2: wrong number of fields");
  EXPECT_EQ(got.rows, (Rows{{first}}));
}

TEST(CsvReader, Settings) {
  EXPECT_EQ(ReadAll("a;b\n#x;y;z\n1;2\n",
                    [](Reader& r) {
                      r.Comma = ';';
                      r.Comment = '#';
                    })
                .rows,
            (Rows{{"a", "b"}, {"1", "2"}}));
  EXPECT_EQ(ReadAll("  a,\t\"b\"\n", [](Reader& r) { r.TrimLeadingSpace = true; }).rows,
            (Rows{{"a", "b"}}));
  EXPECT_EQ(ReadAll("a\"b,\"c\"d\"\n", [](Reader& r) { r.LazyQuotes = true; }).rows,
            (Rows{{"a\"b", "c\"d"}}));
  ReadOutcome fixed = ReadAll("a,b,c\n1,2,3,4\n", [](Reader& r) { r.FieldsPerRecord = 3; });
  EXPECT_EQ(fixed.rows, (Rows{{"a", "b", "c"}}));
  EXPECT_EQ(fixed.err, "line 2: wrong number of fields");
}

TEST(CsvReader, MalformedRecordsNameTheirPlace) {
  struct Case {
    std::string text;
    std::size_t rowsBefore;
    std::string err;
  };
  // A field count is reported at the line reached after any quoted line breaks. A quote left open
  // is reported just past the last text: the 13 bytes of the unterminated field give column 14.
  const std::vector<Case> cases = {
      {"a,b\nc\n", 1, "line 2: wrong number of fields"},
      {"a,b\n\"x\ny\",z\nc,d,e\n", 2, "line 4: wrong number of fields"},
      {"a,b\"c\n", 0, "line 1, column 4: bare quote in unquoted field"},
      {"\"ab\"c,d\n", 0, "line 1, column 4: extraneous or missing quote in quoted field"},
      {"a\n\"bc\nde\n", 1, "line 3, column 3: extraneous or missing quote in quoted field"},
      {"a,b\n\"unterminated", 1, "line 2, column 14: extraneous or missing quote in quoted field"},
  };
  for (const Case& c : cases) {
    ReadOutcome got = ReadAll(c.text);
    EXPECT_EQ(got.rows.size(), c.rowsBefore) << c.text;
    EXPECT_EQ(got.err, c.err) << c.text;
  }
}

TEST(CsvReader, RecordLongerThanTheLimitIsMalformed) {
  auto limited = [](Reader& r) { r.MaxRecordBytes = 16; };
  // A long line, and an open quote that would swallow the rest of the input.
  EXPECT_EQ(ReadAll("a,b\n" + std::string(40, 'x') + "\n", limited).err,
            "line 2: record longer than 16 bytes");
  ReadOutcome open = ReadAll("a\n\"b\nccccc\nddddd\neeeee\nfffff\n", limited);
  EXPECT_EQ(open.rows, (Rows{{"a"}}));
  EXPECT_EQ(open.err, "line 2: record longer than 16 bytes");
  EXPECT_EQ(ReadAll("0123456789abcde\n", limited).err, "");
  EXPECT_EQ(kMaxRecordBytes, 16u * 1024 * 1024);
}

TEST(CsvWriter, QuotesOnlyWhereNeeded) {
  struct Case {
    std::vector<std::string> fields;
    char comma;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"a", "b"}, ',', "a,b\n"},
      {{"", "x", ""}, ',', ",x,\n"},
      {{"a,b"}, ',', "\"a,b\"\n"},
      {{"a,b", "c;d"}, ';', "a,b;\"c;d\"\n"},
      {{"say \"hi\""}, ',', "\"say \"\"hi\"\"\"\n"},
      {{"a\rb", "a\nb"}, ',', "\"a\rb\",\"a\nb\"\n"},
      {{" lead", "\ttab", "\xC2\xA0nbsp", "trail "}, ',', "\" lead\",\"\ttab\",\"\xC2\xA0nbsp\",trail \n"},
      {{"\\.", "a\\."}, ',', "\"\\.\",a\\.\n"},
      {{""}, ',', "\"\"\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer::Encode(c.fields, c.comma, out);
    EXPECT_EQ(out, c.want);
  }
}

TEST(CsvCodec, RoundTripOfGeneratedRecords) {
  // Holds both delimiters, the quote, CR, LF, white space and the two bytes of "\.", so values of
  // 0 to 6 characters can hit each quoting rule. The fixed seed repeats the same records on each
  // run.
  const std::string alphabet = "ab ,;\"\r\n\t.\\x";
  std::mt19937 rng(20161231);
  for (char comma : {',', ';'}) {
    Rows rows;
    for (int r = 0; r < 300; ++r) {
      std::vector<std::string> fields;
      for (int f = 0; f < 4; ++f) {
        std::string s;
        const int len = int(rng() % 7);
        for (int i = 0; i < len; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
        fields.push_back(s);
      }
      rows.push_back(fields);
    }
    // Encodes as three delimiters, which is no empty line, so it must come back as a row.
    rows.push_back({"", "", "", ""});
    std::string text;
    for (const auto& row : rows) Writer::Encode(row, comma, text);
    ReadOutcome got = ReadAll(text, [&](Reader& r) { r.Comma = comma; });
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.rows, rows);
  }
  // Values starting with the comment byte are quoted, so they read back.
  std::string commented;
  // The quoted first field makes the line begin with a quote, so the reader does not skip it; "x#"
  // stays bare because the comment byte is not its first.
  Writer::Encode({"#1", "x#"}, ',', commented, '#');
  EXPECT_EQ(commented, "\"#1\",x#\n");
  EXPECT_EQ(ReadAll(commented + "#note\n", [](Reader& r) { r.Comment = '#'; }).rows,
            (Rows{{"#1", "x#"}}));
  // A one-column table keeps its empty values.
  std::string text;
  for (const char* v : {"a", "", "b"}) Writer::Encode({v}, ',', text);
  EXPECT_EQ(ReadAll(text).rows, (Rows{{"a"}, {""}, {"b"}}));
}

}  // namespace
}  // namespace holdra::csv
