/*
 * Tests the upload and import of delimited text extracts, from rules on single lines up to whole
 * imports. The first group calls the line, row, name and folder functions on literal input,
 * without files or a database. The next works in a temporary folder that is removed after each
 * test. The last adds a test database: a test stores content as an upload, starts an import by the
 * record's id, waits for the background work through the shared guard, then reads the record and
 * the target collection back. That wait has to come before the checks, since the import's answer
 * returns while rows may still be on their way.
 */
#include "edition/engines/import.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <cmath>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demogen/demogen.h"
#include "docstore/docstore.h"
#include "docstore/testing.h"
#include "holdra/connection.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/dbc/mongo/testenv.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace edition::engines {
namespace {

using toolkit::M;
using toolkit::Value;

namespace fs = std::filesystem;

// The floating number a value holds (a failure when it holds another kind).
double Dbl(const Value& v) {
  // ADD_FAILURE marks the test as failed but does not stop it, so a value still has to be
  // returned. NaN equals nothing, itself included, so an equality check on the result fails as
  // well instead of passing by chance on a default such as 0.
  if (const double* d = v.AsDouble()) return *d;
  ADD_FAILURE() << "not a floating number";
  return std::nan("");
}
toolkit::Time TimeOf(const Value& v) {
  // As with Dbl, a wrong kind is reported without ending the test, and the caller goes on with a
  // default time.
  if (const toolkit::Time* t = v.AsTime()) return *t;
  ADD_FAILURE() << "not a time";
  return {};
}

// ---- pure rules ----

TEST(ImportRules, SplitFields) {
  // Splitting keeps empty fields, so a delimiter at the end adds one: "a||" gives three fields
  // with "|". A longer delimiter matches only as a whole, so "a||b|c" split by "||" gives "a" and
  // "b|c". Quotes and blanks have no meaning here and stay in the fields. The empty delimiter cuts
  // between bytes, which is why an empty line gives one empty field with "|" but none at all with
  // "".
  struct Case {
    std::string line, delimiter;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"a|b|c", "|", {"a", "b", "c"}},
           {"a||", "|", {"a", "", ""}},
           {"", "|", {""}},
           {"a|b", "||", {"a|b"}},
           {"a||b|c", "||", {"a", "b|c"}},
           {" \"x|y\" ", "|", {" \"x", "y\" "}},
           {"abc", "", {"a", "b", "c"}},
           {"", "", {}},
       }) {
    std::vector<std::string> got;
    // The fields are views into c.line, so they are copied into strings to compare with the wanted
    // list.
    for (std::string_view f : SplitFields(c.line, c.delimiter)) got.emplace_back(f);
    EXPECT_EQ(got, c.want) << "line [" << c.line << "] delimiter [" << c.delimiter << "]";
  }
}

// A line is blank when it holds nothing but spaces and tabs and the delimiter does not occur in
// it. The delimiter wins over the blanks: " | " is a row of two fields, and with a tab as
// delimiter two tabs are data.
TEST(ImportRules, BlankLines) {
  EXPECT_TRUE(IsBlankLine("", "|"));
  EXPECT_TRUE(IsBlankLine("   ", "|"));
  EXPECT_TRUE(IsBlankLine(" \t ", "|"));
  EXPECT_FALSE(IsBlankLine(" | ", "|"));
  EXPECT_FALSE(IsBlankLine("\t\t", "\t"));  // two empty fields, not blank
  EXPECT_FALSE(IsBlankLine("x", "|"));
  EXPECT_FALSE(IsBlankLine(" ", ""));  // the empty delimiter makes one field of it
}

TEST(ImportRules, SplitLines) {
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::string> want;
    std::int64_t tooLongLine;  // 0: none
  };
  const std::string l9(9, 'x');
  for (const Case& c : std::vector<Case>{
           {"a\nb\n", 100, {"a", "b"}, 0},
           {"a\nb", 100, {"a", "b"}, 0},
           {"a\r\nb\r\n", 100, {"a", "b"}, 0},
           {"a\r\r\n", 100, {"a\r"}, 0},
           {"a\n\nb\n\n", 100, {"a", "", "b", ""}, 0},
           {"", 100, {}, 0},
           // The limit counts the line end.
           {l9 + "\n", 10, {l9}, 0},
           {l9 + "x\n", 10, {}, 1},
           {"a\n" + l9 + "x", 10, {"a", l9 + "x"}, 0},
           {"a\n" + l9 + "xx", 10, {"a"}, 2},
       }) {
    Lines got = SplitLines(c.text, c.max);
    std::vector<std::string> lines(got.lines.begin(), got.lines.end());
    EXPECT_EQ(lines, c.want) << c.text;
    // The flag and the number must agree: line numbers start at 1, so 0 is free to mean that no
    // line was too long.
    EXPECT_EQ(got.tooLong, c.tooLongLine != 0) << c.text;
    EXPECT_EQ(got.tooLongLine, c.tooLongLine) << c.text;
  }
}

TEST(ImportRules, SplitLinesInPartsIsSplitLinesOnOne) {
  // Part boundaries fall anywhere: on "\r\n", in blank lines, before and
  // after an over-long line, at a last line without a line feed.
  const std::string l9(9, 'x');
  std::string mixed;
  // Gives 40 lines: an empty one where i divides by 7, two blanks where it divides by 5, and a
  // short row otherwise. The longest, such as "r39|v" with its two-byte line end, takes 7 bytes,
  // so under the limit of 10 only the lines appended later can be over-long.
  for (int i = 0; i < 40; ++i) {
    mixed += (i % 7 == 0) ? "\n" : (i % 5 == 0) ? "  \r\n" : "r" + std::to_string(i) + "|v\r\n";
  }
  const std::vector<std::pair<std::string, std::size_t>> texts = {
      {mixed, 100},
      {mixed + "last\r", 100},
      {mixed + l9 + "x\n" + mixed, 10},
      {mixed + mixed + l9 + "xx", 10},
      {"a\r\r\nb\n\n\nc", 100},
      {"\n\n\n", 100},
      {"abc", 100},
      {"", 100},
  };
  for (const auto& [text, max] : texts) {
    // The result in one part is the reference for the others; its own correctness is covered by
    // the SplitLines cases.
    const Lines one = SplitLines(text, max, 1);
    // Tries 2 to 12 parts one by one, then 23, 34 and 45. Texts such as "abc" and the empty one
    // thus get more parts than they have bytes, so some parts must come out empty without adding
    // lines.
    for (unsigned parts = 2; parts <= 45; parts += (parts < 12 ? 1 : 11)) {
      SCOPED_TRACE(toolkit::JsonString(Value(text)) + " in " + std::to_string(parts));
      const Lines got = SplitLines(text, max, parts);
      EXPECT_EQ(got.lines, one.lines);
      EXPECT_EQ(got.tooLong, one.tooLong);
      EXPECT_EQ(got.tooLongLine, one.tooLongLine);
    }
  }
  // The over-long line is found by number across parts.
  Lines got = SplitLines(mixed + l9 + "x\n" + mixed, 10, 7);
  // The 40 lines of mixed come first, so the over-long line is number 41. A part knows only its
  // own lines, so the number has to include the lines of the parts before it, and the lines found
  // after it must be dropped, which leaves 40.
  EXPECT_TRUE(got.tooLong);
  EXPECT_EQ(got.tooLongLine, 41);
  EXPECT_EQ(got.lines.size(), 40u);
}

// The first line that is not blank is the header and is not a row. Counting ends at the first line
// that is not blank and lacks the delimiter; stopAt is its index, or the number of lines when
// there is none. For "h|h", "a|1", "oops", "b|2", "c" that gives stopAt 2 and one row: the later
// "b|2" must not count, even when another part has already seen it.
TEST(ImportRules, CountRowsStopsAtTheFirstLineWithoutTheDelimiter) {
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    std::string delimiter;
    std::size_t stopAt;
    std::int64_t rows;
  };
  const std::vector<Case> cases = {
      {"header and rows", {"h|h", "a|1", "b|2"}, "|", 3, 2},
      {"blank lines count nowhere", {"", " ", "h|h", "", "a|1", "\t", "b|2", ""}, "|", 8, 2},
      {"header only", {"h|h"}, "|", 1, 0},
      {"nothing", {}, "|", 0, 0},
      {"only blanks", {"", "  "}, "|", 2, 0},
      {"a bad line stops", {"h|h", "a|1", "oops", "b|2", "c"}, "|", 2, 1},
      {"a bad header", {"", "head", "a|1"}, "|", 1, 0},
      {"blanks with the delimiter are rows", {"h|h", " | ", "a|1"}, "|", 3, 2},
      {"a two-byte delimiter", {"h||h", "a|1", "b||2"}, "||", 1, 0},
      {"the empty delimiter wants two bytes", {"hh", "ab", "c", "de"}, "", 2, 1},
  };
  for (const Case& c : cases) {
    // Nine parts are more than any of these lists has lines. Which line is the header and where
    // counting stops are facts about the whole list, so the parts' results must combine to the
    // same answer whatever the split.
    for (unsigned parts : {1u, 2u, 3u, 5u, 9u}) {
      SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(parts));
      const RowSpan got = CountRows(c.lines, c.delimiter, parts);
      EXPECT_EQ(got.stopAt, c.stopAt);
      EXPECT_EQ(got.rows, c.rows);
    }
  }
}

// The last argument switches skipping off, so a blank line is treated like another line without
// the delimiter. An empty first line then stops the count at index 0, before a header is found. A
// line such as " | " holds the delimiter and still counts as a row.
TEST(ImportRules, CountRowsWithoutSkippingBlankLines) {
  // An edition that does not skip blank lines stops at the first of them.
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    std::size_t stopAt;
    std::int64_t rows;
  };
  const std::vector<Case> cases = {
      {"header and rows", {"h|h", "a|1", "b|2"}, 3, 2},
      {"an empty line stops", {"h|h", "a|1", "", "b|2"}, 2, 1},
      {"a line of blanks stops", {"h|h", "a|1", "b|2", "  "}, 3, 2},
      {"an empty first line", {"", "h|h", "a|1"}, 0, 0},
      {"blanks with the delimiter are rows", {"h|h", " | ", "a|1"}, 3, 2},
  };
  for (const Case& c : cases) {
    for (unsigned parts : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(parts));
      const RowSpan got = CountRows(c.lines, "|", parts, false);
      EXPECT_EQ(got.stopAt, c.stopAt);
      EXPECT_EQ(got.rows, c.rows);
    }
  }
}

// The path is the base folder, the upload folder and the date folder joined by single slashes.
// Doubled and trailing slashes go in both modes, while "." and ".." are resolved only when the
// policy asks for it: "/srv/./x/../app" becomes "/srv/app" with it and stays as written without.
TEST(ImportRules, UploadFolderIsCleanedAsThePolicySays) {
  struct Case {
    std::string base, sub;
    bool resolveDots;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"/srv/app", "live/upload", true, "/srv/app/live/upload/202601021304"},
           {"/srv/app/", "2016/upload", false, "/srv/app/2016/upload/202601021304"},
           {"/srv//app/", "2016/upload", false, "/srv/app/2016/upload/202601021304"},
           {"/srv/./x/../app", "live/upload", true, "/srv/app/live/upload/202601021304"},
           {"/srv/./x/../app", "2016/upload", false, "/srv/./x/../app/2016/upload/202601021304"},
       }) {
    ImportSettings s;
    s.uploadFolder = c.sub;
    s.policy.FolderResolvesDots = c.resolveDots;
    EXPECT_EQ(UploadFolderPath(s, c.base, "202601021304"), c.want) << c.base;
  }
}

// The settings shared by most of the tests. Each kind has a file name prefix, a target collection,
// its columns in field order and its indexes, none here. Several expected texts depend on these
// values, among them the three columns of DV and the order of the kinds, so a change here means
// changing those texts too.
ImportSettings TestSettings() {
  ImportSettings s;
  s.kinds = {UploadKind{"DV", "Dv_temp", {"a", "servicefte", "c"}, {}},
             UploadKind{"FTE", "Fte_temp", {"fte", "latitude", "name"}, {}},
             // A key holding a NUL byte cannot be stored: a row reaching it
             // fails its save.
             UploadKind{"BAD", "Bad_temp", {"a", "b", std::string("x\0y", 3)}, {}}};
  // Numeric columns are named once for all kinds, not kind by kind: "servicefte" belongs to DV and
  // "latitude" to FTE.
  s.floatColumns = {"servicefte", "latitude"};
  s.intColumns = {"fte"};
  s.workers = 3;
  // Small on purpose, so that a line of about 300 bytes is over the limit while the ordinary test
  // rows stay far below it.
  s.maxLineBytes = 200;
  s.uploadFolder = "live/upload";
  return s;
}

// A kind is found by its prefix followed by an underscore at the very start of the name, with case
// respected. "DV.txt" lacks the underscore, and "DVX_x.txt" has another letter where it should be,
// so neither is a DV file.
TEST(ImportRules, KindsByPrefix) {
  ImportSettings s = TestSettings();
  struct Case {
    std::string name;
    const char* kind;  // nullptr: none
  };
  for (const Case& c : std::vector<Case>{{"DV_x.txt", "DV"},
                                         {"DV_2016_Q1.txt", "DV"},
                                         {"FTE_.csv", "FTE"},
                                         {"dv_x.txt", nullptr},
                                         {"DV.txt", nullptr},
                                         {"DVX_x.txt", nullptr},
                                         {"_DV.txt", nullptr}}) {
    const UploadKind* k = FindKind(s, c.name);
    if (c.kind) {
      // ASSERT is needed here: the next line reads through k, and a null pointer would end the
      // whole test program instead of failing this case.
      ASSERT_NE(k, nullptr) << c.name;
      EXPECT_EQ(k->prefix, c.kind);
    } else {
      EXPECT_EQ(k, nullptr) << c.name;
    }
  }
  // The message lists the prefixes in the order of the settings, underscore included.
  EXPECT_EQ(UnknownKindMessage(s, "dv_x.txt"),
            "Unknown extract kind of file \"dv_x.txt\": the file name must begin with one of "
            "DV_, FTE_, BAD_");
}

// Float columns are rounded to six decimals, so 0.12345678 is kept as 0.123457. Text that is not
// wholly a number gives 0 instead of an error, which includes a decimal comma and a leading blank.
// Other columns keep their text, so "007" does not lose its zeros.
TEST(ImportRules, RowsConvertNumericColumnsOnly) {
  ImportSettings s = TestSettings();
  struct Case {
    std::string field;
    double want;
  };
  for (const Case& c : std::vector<Case>{{"0.12345678", 0.123457},
                                         {"-1.23456789", -1.234568},
                                         {"2", 2},
                                         {"1e3", 1000},
                                         {"", 0},
                                         {"abc", 0},
                                         {"1,5", 0},
                                         {" 1", 0}}) {
    M row = BuildRow(s, s.kinds[0].columns, "/f", {"007", c.field, "z"});
    const Value* v = row.Find("servicefte");
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->AsDouble() != nullptr) << c.field;
    EXPECT_DOUBLE_EQ(Dbl(*v), c.want) << c.field;
    EXPECT_EQ(row.GetString("a"), "007");
    EXPECT_EQ(row.GetString("file"), "/f");
    EXPECT_TRUE(row.Get("_id").AsObjectId() != nullptr);
  }
  // Whole-number columns take text with decimals and round it, halves going away from zero: 12.5
  // gives 13 and -2.5 gives -3. The stored kind must be a 64-bit integer, hence the check of
  // AsInt64 beside the value, which ToInt alone would not show.
  struct IntCase {
    std::string field;
    std::int64_t want;
  };
  for (const IntCase& c : std::vector<IntCase>{
           {"12.5", 13}, {"-2.5", -3}, {"12", 12}, {"1,5", 0}, {"7.4", 7}, {"x", 0}}) {
    M row = BuildRow(s, s.kinds[1].columns, "/f", {c.field, "1.23456789", "n"});
    EXPECT_EQ(toolkit::ToInt(row.Get("fte")), c.want) << c.field;
    EXPECT_TRUE(row.Get("fte").AsInt64() != nullptr) << c.field;
    EXPECT_DOUBLE_EQ(Dbl(row.Get("latitude")), 1.234568);
  }
  // A short line leaves its trailing keys out; a long one drops the extra fields.
  M shortRow = BuildRow(s, s.kinds[0].columns, "/f", {"1"});
  // The id and the file come before the columns. This order matters because the BSON tests compare
  // documents byte for byte, and BSON keeps the order of its entries.
  EXPECT_EQ(shortRow.Keys(), (std::vector<std::string>{"_id", "file", "a"}));
  M longRow = BuildRow(s, s.kinds[0].columns, "/f", {"1", "2", "3", "4", "5"});
  EXPECT_EQ(longRow.Keys(), (std::vector<std::string>{"_id", "file", "a", "servicefte", "c"}));
}

TEST(ImportRules, RowBsonIsTheMapsBsonByteForByte) {
  // The save workers write each row's BSON themselves: any slip in a length,
  // a type or the entry order must show here, since the database would
  // otherwise refuse the rows and the workers quietly fall back to maps.
  ImportSettings s = TestSettings();
  // The hard case for writing BSON directly: "a" occurs twice, and "_id" and "file" clash with the
  // two entries a row starts with. A map simply overwrites a repeated key, but a direct writer has
  // to work out beforehand which value ends up under which name and where. Short lines matter here
  // too, as a later column that would overwrite an entry may have no field.
  const std::vector<std::string> mixed = {"n", "_id", "a", "servicefte", "a", "file", "fte"};
  struct Case {
    std::vector<std::string> columns;
    std::string line;
  };
  // The length is given because the text holds a NUL byte, at which a plain literal would be cut
  // off. A NUL inside a value can be stored; only inside a key is it refused.
  const std::string nul("x\0y|1", 5);
  for (const Case& c : std::vector<Case>{
           {s.kinds[0].columns, "007|0.12345678|z"},
           {s.kinds[0].columns, "||"},
           {s.kinds[0].columns, "1"},
           {s.kinds[0].columns, ""},
           {s.kinds[0].columns, "1|2|3|4|5"},
           {s.kinds[0].columns, nul},
           {s.kinds[1].columns, "12.5|-1.23456789|n"},
           {s.kinds[1].columns, "x|1e3|\xc3\xa9\xe2\x82\xac"},
           {mixed, "1|id1|x|1.5|y|f1|7"},
           {mixed, "2|id2|x|bad|y"},
           {mixed, "3|id3"},
           {mixed, "4||x|2,5|z|f4|3.7"},
           {mixed, "8|id8|x|1|y|f8|-2|extra"},
           {mixed, "9"},
           {{}, "a|b"},
       }) {
    SCOPED_TRACE(toolkit::JsonString(Value(c.line)));
    const std::vector<std::string_view> fields = SplitFields(c.line, "|");
    std::vector<std::uint8_t> got;
    // The functions return an error that counts as true when something failed, so ASSERT_FALSE
    // means success here and below.
    ASSERT_FALSE(BuildRowBson(s, c.columns, "/up/DV_x.txt", fields, got));
    M gotMap;
    ASSERT_FALSE(toolkit::FromBson(got.data(), got.size(), gotMap));
    M want = BuildRow(s, c.columns, "/up/DV_x.txt", fields);
    // A new id is the row's own.
    if (want.Get("_id").AsObjectId()) {
      ASSERT_TRUE(gotMap.Get("_id").AsObjectId());
      want.Set("_id", gotMap.Get("_id"));
    }
    std::vector<std::uint8_t> wantBson;
    ASSERT_FALSE(toolkit::ToBson(want, wantBson));
    EXPECT_EQ(got, wantBson) << toolkit::JsonString(Value(gotMap)) << " vs "
                             << toolkit::JsonString(Value(want));
  }
  // Two rows get two ids.
  std::vector<std::uint8_t> a, b;
  ASSERT_FALSE(BuildRowBson(s, s.kinds[0].columns, "/f", {"1"}, a));
  ASSERT_FALSE(BuildRowBson(s, s.kinds[0].columns, "/f", {"1"}, b));
  // File and fields are the same in both, so the buffers can differ only in their ids.
  EXPECT_NE(a, b);
  // A column name with a NUL byte cannot be written.
  EXPECT_TRUE(BuildRowBson(s, s.kinds[2].columns, "/f", {"1", "2", "3"}, a));
}

// A client may send a whole path, in Windows or Unix style; only the part after the last slash or
// backslash is kept, so the name cannot lead out of the upload folder. What is left is refused
// when it is empty, "." or "..", or when it holds a control character such as NUL or a line feed.
TEST(ImportRules, UploadBaseNames) {
  struct Case {
    std::string client;
    std::string want;  // empty: refused
  };
  for (const Case& c : std::vector<Case>{{"DV_x.txt", "DV_x.txt"},
                                         {"C:\\extracts\\DV_x.txt", "DV_x.txt"},
                                         {"../DV_x.txt", "DV_x.txt"},
                                         {"../../etc/DV_x.txt", "DV_x.txt"},
                                         {"", ""},
                                         {".", ""},
                                         {"..", ""},
                                         {"a/..", ""},
                                         {"dir/", ""},
                                         {"C:\\x\\..", ""},
                                         {std::string("DV_\0x", 5), ""},
                                         {"DV_\nx", ""}}) {
    auto got = UploadBaseName(c.client);
    if (c.want.empty()) {
      EXPECT_TRUE(got.err) << c.client;
    } else {
      EXPECT_FALSE(got.err) << c.client;
      EXPECT_EQ(got.value, c.want);
    }
  }
}

// The expected name is worked out with localtime_r, so the test holds in whatever time zone it
// runs. The single-digit parts show the padding with zeros: where t reads 09:05 on 3 February
// 2026, the name is 202602030905. The seconds are dropped, so uploads within one minute share a
// folder.
TEST(ImportRules, DateFolderIsLocalMinute) {
  toolkit::Time t = toolkit::Time::FromCivil(2026, 2, 3, 9, 5, 7);
  std::time_t secs = std::time_t(t.sec);
  std::tm local{};
  ::localtime_r(&secs, &local);
  char want[32];
  std::strftime(want, sizeof want, "%Y%m%d%H%M", &local);
  EXPECT_EQ(DateFolderName(t), want);
  // Four digits of the year and two each for month, day, hour and minute.
  EXPECT_EQ(DateFolderName(t).size(), 12u);
}

// ---- files ----

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "import-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters in place, so it needs the string's
    // own buffer, and tmpl holds the real path only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code passed in, remove_all reports a failure there instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(TempDir, NewFilesNeverReplaceOthers) {
  // The folder "sub" does not exist yet; the first store has to create it. The number for a taken
  // name goes before the extension and starts at 2, and a name without an extension gets it at the
  // end.
  auto a = StoreNewFile(dir_ + "/sub", "DV_x.txt", "one\n");
  auto b = StoreNewFile(dir_ + "/sub", "DV_x.txt", "two\n");
  auto c = StoreNewFile(dir_ + "/sub", "DV_x.txt", "three\n");
  auto d = StoreNewFile(dir_ + "/sub", "DV", "four\n");
  auto e = StoreNewFile(dir_ + "/sub", "DV", "five\n");
  ASSERT_FALSE(a.err || b.err || c.err || d.err || e.err);
  EXPECT_EQ(a.value, "DV_x.txt");
  EXPECT_EQ(b.value, "DV_x_2.txt");
  EXPECT_EQ(c.value, "DV_x_3.txt");
  EXPECT_EQ(d.value, "DV");
  EXPECT_EQ(e.value, "DV_2");
  // The names alone would not show an overwritten file, so the content of the first one is read as
  // well.
  std::ifstream in(dir_ + "/sub/DV_x.txt");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "one");
}

TEST_F(TempDir, ManyFilesOfOneNameTakeTheNextFreeNumberAndMoveSpooledFiles) {
  FreeNames next;
  // Takes number 3 ahead of the loop, so the search has to step over it: the five files get the
  // plain name, then 2, 4, 5 and 6. The stream is a temporary, closed at the end of the statement,
  // so the content is on disk before the next step.
  std::ofstream(dir_ + "/DV_y_3.txt") << "taken before";
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    std::string spool = dir_ + "/spool" + std::to_string(i);
    std::ofstream(spool) << "part " << i;
    auto stored = StoreNewFile(dir_, "DV_y.txt", UploadContent::File(spool), &next);
    ASSERT_FALSE(stored.err) << stored.err.Text();
    names.push_back(stored.value);
    EXPECT_FALSE(fs::exists(spool));  // moved, not copied
  }
  EXPECT_EQ(names, (std::vector<std::string>{"DV_y.txt", "DV_y_2.txt", "DV_y_4.txt", "DV_y_5.txt", "DV_y_6.txt"}));
  // The search goes on from the last name taken instead of starting over.
  EXPECT_EQ(next[dir_ + "/DV_y.txt"], 7);
  std::ifstream in(dir_ + "/DV_y_6.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "part 4");
  // A moved file would keep the permissions it was spooled with, which depend on the process's
  // umask. The stored file must be readable and writable by its owner and by nobody else.
  EXPECT_EQ(fs::status(dir_ + "/DV_y_6.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TempDir, FileTextReadsTheWholeFileInAnyNumberOfParts) {
  // Bytes of every value, over several pages and not a whole number of them.
  std::string content;
  // The content is 20603 bytes: five pages of 4096 and 123 bytes more. The term i / 7 is what
  // makes the pages differ, since 4096 * 131 is a multiple of 256 and the other term alone would
  // repeat on every page. A part read into the wrong place would then go unnoticed.
  for (int i = 0; i < 5 * 4096 + 123; ++i) content.push_back(char((i * 131 + i / 7) & 0xff));
  const std::string path = (fs::path(dir_) / "text.bin").string();
  std::ofstream(path, std::ios::binary) << content;
  // 0 parts must work like a usable number, and 50 is far more than the six pages, so reading has
  // to cope with parts that have nothing to do.
  for (unsigned parts : {0u, 1u, 2u, 3u, 6u, 50u}) {
    SCOPED_TRACE(parts);
    FileText t;
    ASSERT_FALSE(t.Open(path, parts));
    EXPECT_TRUE(t.view() == content);
  }
  const std::string empty = (fs::path(dir_) / "empty.bin").string();
  std::ofstream(empty, std::ios::binary).flush();
  FileText e;
  ASSERT_FALSE(e.Open(empty));
  EXPECT_TRUE(e.view().empty());
  FileText missing;
  toolkit::Error err = missing.Open(path + ".none");
  ASSERT_TRUE(err);
  // The error names the path and gives the system's text, so the message can be understood without
  // further context.
  EXPECT_EQ(err.Text(), "open " + path + ".none: No such file or directory");
}

// Lines are counted by their line feeds, so a last line without one is not counted: "h\na\nb"
// gives 2. Blank lines count here, unlike in the counting of rows.
TEST_F(TempDir, LineSize) {
  struct Case {
    std::string content;
    std::int64_t lines;
  };
  for (const Case& c :
       std::vector<Case>{{"", 0}, {"h\na\nb\n", 3}, {"h\na\nb", 2}, {"\r\n\r\n", 2}}) {
    auto name = StoreNewFile(dir_, "f.txt", c.content);
    ASSERT_FALSE(name.err);
    // The files are all stored under one name and from the second on receive a number, so the path
    // is built from the name that was returned.
    auto got = GetLineSize(dir_ + "/" + name.value);
    ASSERT_FALSE(got.err);
    EXPECT_EQ(got.value.lines, c.lines);
    EXPECT_EQ(got.value.bytes, std::int64_t(c.content.size()));
  }
  EXPECT_TRUE(GetLineSize(dir_ + "/missing").err);
}

// ---- the import against the embedded database ----

class ImportTest : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    db_ = std::make_unique<holdra::mongo::testing::TestDatabase>("embedded");
    auto c = db_->Open();
    ASSERT_FALSE(c.err) << c.err.Text();
    conn_ = c.value;
    holdra::mongo::testing::TestDatabase* db = db_.get();
    // The import's background work opens further connections through this function. It captures
    // the bare database pointer, so it must not be called once db_ is gone; TearDown sees to that
    // by waiting for the imports first.
    connect_ = [db] { return db->Open(); };
  }
  void TearDown() override {
    // The order matters. Imports may still be using the connection, the database and the files, so
    // they are waited for before those are taken away; the connection is then closed before its
    // database, and the folder goes last.
    guard_.JoinAll();
    if (conn_) conn_->Close();
    conn_.reset();
    db_.reset();
    TempDir::TearDown();
  }

  // The session under the connection lets a test look at collections directly, and insert rows the
  // import did not write.
  std::shared_ptr<docstore::Session> Raw() {
    return std::dynamic_pointer_cast<holdra::mongo::Connection>(conn_)->SharedSession();
  }
  std::vector<M> Docs(const std::string& coll, const M& filter = M()) {
    return docstore::testing::FindAll(*Raw(), db_->Database(), coll, filter).value;
  }
  std::int64_t Count(const std::string& coll) {
    auto n = Raw()->Count(db_->Database(), coll, M());
    // -1 keeps a failed count apart from an empty collection, so an expected 0 is not met by an
    // error.
    return n.err ? -1 : n.value;
  }

  // Stores content as an upload and gives its record.
  M Upload(const ImportSettings& s, const std::string& name, const std::string& content,
           const std::string& delimiter = "|") {
    auto stored = StoreUpload(s, *conn_, dir_, name, content, delimiter);
    EXPECT_FALSE(stored.err) << stored.err.Text();
    return stored.value.record;
  }
  // The environment only borrows the connection and the guard, which belong to the fixture. Every
  // import of a test thus shares one guard, and this is how a running one can be noticed by the
  // next.
  ImportEnv Env() {
    ImportEnv env;
    env.conn = conn_.get();
    env.connect = connect_;
    env.guard = &guard_;
    return env;
  }
  // Processes the record and waits for the import to end; gives the answer.
  ImportAnswer Process(const ImportSettings& s, const M& rec) {
    // The answer covers only what was found before the background work began. Problems met later
    // show up in the record alone, so tests check both.
    ImportAnswer a = StartImport(s, Env(), rec.GetString("_id"));
    guard_.JoinAll();
    return a;
  }
  // Reads the record from the database again, since the one returned by Upload is a copy from
  // before the import and does not change.
  M Record(const M& rec) {
    auto r = ReadUploadLog(*conn_, rec.GetString("_id"));
    EXPECT_FALSE(r.err) << r.err.Text();
    return r.value;
  }

  std::unique_ptr<holdra::mongo::testing::TestDatabase> db_;
  std::shared_ptr<holdra::IConnection> conn_;
  ConnectFn connect_;
  RunGuard guard_;
};

TEST_F(ImportTest, UploadRecordHasAllKeys) {
  ImportSettings s = TestSettings();
  // The size is 1.5 times 1048576 bytes, so the record's file size of 1.5 shows the unit. The two
  // line feeds are the only ones: the rows are the line feeds less one for the header, here 2 - 1
  // = 1, and the long rest without a line feed is not counted.
  std::string content(1572864, 'x');
  content[10] = '\n';
  content[20] = '\n';
  M rec = Upload(s, "DV_big.txt", content, "|");
  M stored = Record(rec);
  EXPECT_EQ(stored.Keys().size(), 12u);
  EXPECT_EQ(stored.GetString("_id").size(), 32u);
  EXPECT_EQ(stored.GetString("filename"), "DV_big.txt");
  EXPECT_EQ(toolkit::ToInt(stored.Get("rows")), 1);
  EXPECT_DOUBLE_EQ(Dbl(stored.Get("filesize")), 1.5);
  EXPECT_EQ(toolkit::ToInt(stored.Get("status")), kUploadStored);
  EXPECT_EQ(toolkit::ToInt(stored.Get("insertedrows")), 0);
  EXPECT_EQ(toolkit::ToInt(stored.Get("isgenerated")), 0);
  EXPECT_EQ(stored.GetString("delimiter"), "|");
  EXPECT_EQ(stored.GetString("error"), "");
  EXPECT_TRUE(TimeOf(stored.Get("processdate")).IsZero());
  std::string folder = stored.GetString("filepath");
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(dir_) / "live" / "upload");
  EXPECT_EQ(fs::path(folder).filename().string().size(), 12u);
  EXPECT_TRUE(fs::exists(fs::path(folder) / "DV_big.txt"));

  M empty = Record(Upload(s, "DV_empty.txt", ""));
  // The same sum for an empty file is 0 - 1. The record keeps this -1 as it is and does not raise
  // it to 0.
  EXPECT_EQ(toolkit::ToInt(empty.Get("rows")), -1);
  EXPECT_DOUBLE_EQ(Dbl(empty.Get("filesize")), 0);

  // Two uploads of one name in one folder keep both files.
  M again = Record(Upload(s, "DV_big.txt", "h|x\n"));
  // The folder is named by the minute. If the minute changed between the two uploads they lie in
  // different folders and no number is needed, so the name is checked only when the folders agree.
  if (again.GetString("filepath") == folder) {
    EXPECT_EQ(again.GetString("filename"), "DV_big_2.txt");
  }
}

// A file spooled as the request came, its lines counted as it was written:
// stored by a link, its record the same as for the bytes given whole.
TEST_F(ImportTest, SpooledUploadTakesItsCountedLines) {
  ImportSettings s = TestSettings();
  // Three line feeds and a last row without one. The count of 3 passed with the spooled file
  // therefore means 3 - 1 = 2 rows in the record, although three data lines are there, and the
  // same content stored whole must give the same.
  const std::string content = "h|x\r\n1|2\r\n3|4\r\n5|6";
  const std::string spool = (fs::path(dir_) / "spooled.part").string();
  std::ofstream(spool, std::ios::binary) << content;
  auto stored = StoreUpload(s, *conn_, dir_, "DV_spooled.txt", UploadContent::File(spool, 3), "|");
  ASSERT_FALSE(stored.err) << stored.err.Text();
  M rec = Record(stored.value.record);
  // The spooled name must be gone after the upload; the content check at the end shows that the
  // bytes arrived unchanged under the new one.
  EXPECT_FALSE(fs::exists(spool));
  M whole = Record(Upload(s, "DV_whole.txt", content));
  EXPECT_EQ(toolkit::ToInt(rec.Get("rows")), 2);
  EXPECT_EQ(toolkit::ToInt(rec.Get("rows")), toolkit::ToInt(whole.Get("rows")));
  EXPECT_DOUBLE_EQ(Dbl(rec.Get("filesize")), Dbl(whole.Get("filesize")));
  std::ifstream in(fs::path(rec.GetString("filepath")) / rec.GetString("filename"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), content);
}

TEST_F(ImportTest, DemoExtractsImportIntoTheirTargets) {
  // The edition's kinds for the demo set: each demo file's own columns.
  ImportSettings s;
  s.workers = 10;
  s.uploadFolder = "live/upload";
  s.floatColumns = {"servicefte", "latitude", "longitude", "FMI_Transaction_Volume",
                    "FMI_Transaction_Amount"};
  s.intColumns = {"fte"};
  for (demogen::Kind k : demogen::kAllKinds) {
    std::string prefix(demogen::Prefix(k));
    s.kinds.push_back(UploadKind{prefix, prefix + "_target", demogen::Columns(k), {}});
  }
  // Set after the loop because the kinds are made without indexes. The indexes of the first kind
  // are looked up by name in DV_target at the end of the test. Keys beginning with "$text:" ask
  // for a text index on the column that follows.
  s.kinds[0].indexes = {ImportIndex{"Indexocir1", {"active", "receivercountry", "suppliercountry"}},
                        ImportIndex{"Indexocir3", {"$text:functionname", "$text:suppliercountry"}}};
  demogen::Options o;
  o.rows = 400;
  // A fixed seed gives the same demo files on each run, so a failure can be repeated.
  o.seed = 7;
  std::vector<demogen::File> files;
  ASSERT_FALSE(demogen::Generate(o, files));

  std::map<std::string, demogen::File> byPrefix;
  std::map<std::string, std::string> folderByPrefix;
  for (const demogen::File& f : files) {
    M rec = Upload(s, f.name, f.content, o.delimiter);
    ImportAnswer a = Process(s, rec);
    EXPECT_FALSE(a.isError) << f.name << ": " << a.message;
    EXPECT_EQ(a.message, "Data Process Run");
    M done = Record(rec);
    std::string prefix(demogen::Prefix(f.kind));
    EXPECT_EQ(toolkit::ToInt(done.Get("status")), kUploadDone) << f.name << done.GetString("error");
    EXPECT_EQ(toolkit::ToInt(done.Get("insertedrows")), f.rows) << f.name;
    // The count from the upload and the count from the import are reached in different ways, by
    // line feeds and by rows saved. Both must match the number the generator reports.
    EXPECT_EQ(toolkit::ToInt(done.Get("rows")), f.rows) << f.name;
    EXPECT_EQ(Count(prefix + "_target"), f.rows) << f.name;
    EXPECT_FALSE(TimeOf(done.Get("processdate")).IsZero());
    byPrefix[prefix] = f;
    folderByPrefix[prefix] = done.GetString("filepath");
  }

  // A DV row holds the fields of its line by position, numbers converted.
  const demogen::File& dv = byPrefix["DV"];
  std::vector<std::string> lines;
  {
    std::string_view text(dv.content);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t nl = text.find('\n', start);
      lines.emplace_back(text.substr(start, nl - start));
      start = nl + 1;
    }
  }
  ASSERT_GT(lines.size(), 3u);
  const std::vector<std::string>& cols = demogen::Columns(demogen::Kind::DV);
  std::vector<std::string_view> fields = SplitFields(lines[3], "|");
  // Also guards the indexing below, where fields and columns are walked with one index.
  ASSERT_EQ(fields.size(), cols.size());
  // Finds the row by three of its values, taken from the line by position. Several rows might
  // share them, so the test needs at least one match and uses the first.
  std::vector<M> matches = Docs("DV_target", M{{"servicerefid", Value(std::string(fields[8]))},
                                               {"psgid", Value(std::string(fields[14]))},
                                               {"receivercountry", Value(std::string(fields[0]))}});
  ASSERT_FALSE(matches.empty());
  const M& row = matches[0];
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i] == "servicefte" || cols[i] == "FMI_Transaction_Volume" ||
        cols[i] == "FMI_Transaction_Amount") {
      EXPECT_TRUE((row.Get(cols[i]).AsDouble() != nullptr)) << cols[i];
      // The expected number is rounded to six decimals just as the import does it; comparing with
      // the raw text would fail for longer fractions.
      EXPECT_NEAR(Dbl(row.Get(cols[i])),
                  toolkit::ToFloat64(Value(std::string(fields[i])), 6, toolkit::RoundAuto), 1e-9);
    } else {
      EXPECT_EQ(row.GetString(cols[i]), fields[i]) << cols[i];
    }
  }
  ASSERT_FALSE(folderByPrefix["DV"].empty());
  // The "file" entry is the full path of the stored upload. Rows are traced back to their import
  // by it.
  EXPECT_EQ(row.GetString("file"), folderByPrefix["DV"] + "/" + dv.name);
  auto idx = Raw()->Indexes(db_->Database(), "DV_target");
  ASSERT_FALSE(idx.err);
  std::vector<std::string> names;
  for (const auto& ix : idx.value) names.push_back(ix.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "Indexocir1"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Indexocir3"), names.end());
}

// Runs one file per rule and checks the answer, the record and the target together. When the
// header itself cannot be used, or there is none, the answer is an error. Once the header is
// accepted the answer is good, and a problem further down appears only in the record. A missing
// delimiter leaves the status at stored, while the other problems set it to failed.
TEST_F(ImportTest, LineRules) {
  ImportSettings s = TestSettings();
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "r" + std::to_string(i) + "|1.5|c\n";
  const std::string longLine = std::string(300, 'x') + "|y\n";
  struct Case {
    const char* name;
    std::string content;
    bool answerError;
    std::int64_t status;
    std::int64_t inserted;
    std::int64_t stored;
    std::string error;
  };
  std::vector<Case> cases = {
      // A file without rows replaces nothing and says so.
      {"header only", "h|s|c\n", false, kUploadFailed, 0, 0, "the file holds no rows"},
      {"empty file", "", true, kUploadFailed, 0, 0, "the file holds no rows"},
      {"blank lines only", "\n  \n\n", true, kUploadFailed, 0, 0, "the file holds no rows"},
      {"blank lines skipped anywhere", "\n  \nh|s|c\r\n\n" + fifty + "\n\n", false, kUploadDone, 50,
       50, ""},
      {"header without delimiter", "h s c\n" + fifty, true, kUploadStored, 0, 0,
       "delimiter not match"},
      // Nothing of a file read part-way stays in staging.
      {"line without delimiter stops", "h|s|c\n" + fifty + "oops\nz|1|c\n", false, kUploadStored, 0,
       0, "delimiter not match"},
      {"over-long line fails, nothing imported", "h|s|c\n" + fifty + longLine + "z|1|c\n", false,
       kUploadFailed, 0, 0, "line 52 is longer than 200 bytes"},
      {"over-long first line", longLine + fifty, true, kUploadFailed, 0, 0,
       "line 1 is longer than 200 bytes"},
  };
  // The target is dropped before each case, so the number of stored rows belongs to that case
  // alone. This import adds to its target, and rows of an earlier case would otherwise be counted
  // again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)Raw()->DropCollection(db_->Database(), "Dv_temp");
    M rec = Upload(s, "DV_case.txt", c.content);
    ImportAnswer a = Process(s, rec);
    EXPECT_EQ(a.isError, c.answerError) << a.message;
    M done = Record(rec);
    EXPECT_EQ(toolkit::ToInt(done.Get("status")), c.status) << done.GetString("error");
    EXPECT_EQ(toolkit::ToInt(done.Get("insertedrows")), c.inserted);
    EXPECT_EQ(done.GetString("error"), c.error);
    EXPECT_EQ(std::max<std::int64_t>(Count("Dv_temp"), 0), c.stored);
  }
}

TEST_F(ImportTest, RowsAreStoredAsTheMapsBuiltFromTheirLinesWouldBe) {
  // The rows reach the database in BSON form without maps: each must be
  // stored as the map BuildRow makes of its line, entry order and number
  // kinds included. The columns repeat a name, and name "_id" and "file",
  // whose values then replace the new id and the file; lines of another
  // number of fields are skipped and counted.
  ImportSettings s = TestSettings();
  s.kinds.push_back(UploadKind{"MIX", "Mix_temp", {"n", "_id", "a", "servicefte", "a", "file", "fte"}, {}});
  const std::vector<std::string> lines = {
      "1|id1|x|1.5|y|f1|7",   "2|id2|x|bad|y||",   "3|id3",        "4||x|2,5|z|f4|3.7",
      "5|id5|x||||",          "6|id6|x|0.1234567|||", "7|id7|x|1|y|", "8|id8|x|1|y|f8|-2|extra",
      "9|id9|é€|3|ü||",       "10|id10|x|NaN|y|f|inf", "11|id11|x|-inf|y|f|1e999",
  };
  std::string content = "h|h|h|h|h|h|h\n";
  for (const std::string& l : lines) content += l + "\n";
  M rec = Upload(s, "MIX_rows.txt", content);
  ImportAnswer a = Process(s, rec);
  ASSERT_FALSE(a.isError) << a.message;
  M done = Record(rec);
  ASSERT_EQ(toolkit::ToInt(done.Get("status")), kUploadDone) << done.GetString("error");
  const std::string file = done.GetString("filepath") + "/MIX_rows.txt";
  // Taken after the kind was added; adding another one to s.kinds later could move the kinds and
  // leave this reference dangling.
  const std::vector<std::string>& cols = s.kinds.back().columns;
  std::vector<M> stored = Docs("Mix_temp");
  // Lines of another number of fields than the seven columns are counted,
  // not stored.
  std::size_t whole = 0;
  // Eight of the eleven lines split into seven fields. The lines starting with 3, 7 and 8 have
  // two, six and eight, so the record must say "3 rows skipped: wrong number of fields" although
  // the import is done. Empty fields at the end count, so "2|id2|x|bad|y||" is complete.
  for (const std::string& line : lines) whole += SplitFields(line, "|").size() == cols.size();
  ASSERT_EQ(stored.size(), whole);
  EXPECT_EQ(done.GetString("error"), std::to_string(lines.size() - whole) + " rows skipped: wrong number of fields");
  for (const std::string& line : lines) {
    if (SplitFields(line, "|").size() != cols.size()) continue;
    SCOPED_TRACE(line);
    M want = BuildRow(s, cols, file, SplitFields(line, "|"));
    const M* got = nullptr;
    // The first column differs from line to line and is used as the key, since the save workers do
    // not promise the order of the file.
    for (const M& d : stored)
      if (d.GetString("n") == want.GetString("n")) got = &d;
    ASSERT_NE(got, nullptr);
    // A new id is the row's own: the rest must match byte for byte.
    if (want.Get("_id").AsObjectId()) {
      ASSERT_TRUE(got->Get("_id").AsObjectId());
      want.Set("_id", got->Get("_id"));
    }
    std::vector<std::uint8_t> wantBson, gotBson;
    ASSERT_FALSE(toolkit::ToBson(want, wantBson));
    ASSERT_FALSE(toolkit::ToBson(*got, gotBson));
    EXPECT_EQ(gotBson, wantBson) << toolkit::JsonString(Value(*got)) << " vs "
                                 << toolkit::JsonString(Value(want));
  }
  // A number column's text that reads as no finite number is stored as 0,
  // as any unreadable number is (an answer never carries NaN or infinity).
  for (const char* n : {"10", "11"}) {
    SCOPED_TRACE(n);
    std::vector<M> row = Docs("Mix_temp", M{{"n", Value(std::string(n))}});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(Dbl(row[0].Get("servicefte")), 0.0);
    const Value fte = row[0].Get("fte");
    ASSERT_NE(fte.AsInt64(), nullptr);
    EXPECT_EQ(*fte.AsInt64(), 0);
  }
}

TEST_F(ImportTest, FailedSavesAreNotCountedAsInserted) {
  ImportSettings s = TestSettings();
  std::string content = "h|s|c\n";
  for (int i = 0; i < 30; ++i) content += "r" + std::to_string(i) + "|1|c\n";
  M rec = Upload(s, "DV_rows.txt", content);
  // One save worker gets no connection: the rows it takes cannot be saved.
  // The others connect late, so that it takes some rows whatever the load.
  std::atomic<int> calls{0};
  ImportEnv env = Env();
  env.connect = [&]() -> toolkit::Outcome<std::shared_ptr<holdra::IConnection>> {
    const int call = ++calls;
    if (call == 2) return {nullptr, toolkit::Error::New("injected: no connection")};
    if (call > 2) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return connect_();
  };
  ImportAnswer a = StartImport(s, env, rec.GetString("_id"));
  guard_.JoinAll();
  EXPECT_FALSE(a.isError) << a.message;
  M done = Record(rec);
  EXPECT_EQ(toolkit::ToInt(done.Get("status")), kUploadFailed);
  // The rows that were saved are taken out again: staging is as it was.
  EXPECT_EQ(Count("Dv_temp"), 0);
  const std::string error = done.GetString("error");
  // atoll reads the leading number and stops at the blank after it. How many rows the failing
  // worker takes depends on timing, so the test reads the number and checks that it fits with the
  // rest.
  const std::int64_t failed = std::atoll(error.c_str());
  EXPECT_GT(failed, 0) << error;
  // Here insertedrows counts the rows that were saved before the clean-up, not what is left. With
  // 4 failed rows it would be 26, while the target holds none.
  EXPECT_EQ(failed + toolkit::ToInt(done.Get("insertedrows")), 30) << error;
  EXPECT_EQ(error, std::to_string(failed) + " of 30 rows could not be saved: injected: no connection");
}

TEST_F(ImportTest, RefusalsLeaveTheRecordAlone) {
  ImportSettings s = TestSettings();
  // An unknown kind (a record stored before kinds were checked at upload).
  M unknown = Upload(s, "dv_lower.txt", "h|s\na|b\n");
  ImportAnswer a = Process(s, unknown);
  EXPECT_TRUE(a.isError);
  EXPECT_EQ(a.message, UnknownKindMessage(s, "dv_lower.txt"));
  EXPECT_EQ(toolkit::ToInt(Record(unknown).Get("status")), kUploadStored);

  // No such record.
  ImportAnswer missing = StartImport(s, Env(), "nosuchid");
  EXPECT_TRUE(missing.isError);
  // rfind with position 0 looks only at the start, so this asks whether the message begins with
  // the text; what follows comes from the failed read and is not fixed here.
  EXPECT_EQ(missing.message.rfind("get data found : ", 0), 0u) << missing.message;

  // An import while a run is running.
  M rec = Upload(s, "DV_ok.txt", "h|s|c\na|b|c\n");
  // Holds a run open by hand. As long as it is held, an import must be refused before it touches
  // the record or the target, and the same record must go through after Release.
  auto run = guard_.BeginRun(nullptr, nullptr);
  ASSERT_FALSE(run.err);
  ImportAnswer refused = Process(s, rec);
  EXPECT_TRUE(refused.isError);
  EXPECT_EQ(refused.message, kGenerateRunningMessage);
  EXPECT_EQ(toolkit::ToInt(Record(rec).Get("status")), kUploadStored);
  EXPECT_EQ(Count("Dv_temp"), 0);
  run.value.Release();
  ImportAnswer ok = Process(s, rec);
  EXPECT_FALSE(ok.isError) << ok.message;
  EXPECT_EQ(Count("Dv_temp"), 1);
  // Neither the refused import nor the finished one may leave the guard's count raised, or later
  // runs would find an import that does not exist.
  EXPECT_EQ(guard_.ImportsRunning(), 0);
}

TEST_F(ImportTest, ARecordThatIsImportingIsNotImportedAgain) {
  ImportSettings s = TestSettings();
  M rec = Upload(s, "DV_once.txt", "h|s|c\na|1|c\nb|2|c\n");
  // The import's task waits for its connection until released.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  ImportEnv env = Env();
  // Keeps the import's background work waiting at its first step, so that it is certain to be
  // running during the next calls. The condition is tested before waiting, so a connection asked
  // for after the release does not block.
  env.connect = [&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
    return connect_();
  };
  ImportAnswer first = StartImport(s, env, rec.GetString("_id"));
  // EXPECT rather than ASSERT: leaving the test here would leave the import waiting for a release
  // that does not come.
  EXPECT_FALSE(first.isError) << first.message;
  // The second try shows that a refused start does not clear the mark of the import that is still
  // running.
  for (int i = 0; i < 2; ++i) {
    ImportAnswer again = StartImport(s, env, rec.GetString("_id"));
    EXPECT_TRUE(again.isError);
    EXPECT_EQ(again.message, kImportOfRecordRunningMessage);
  }
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  guard_.JoinAll();
  EXPECT_EQ(Count("Dv_temp"), 2);
  EXPECT_EQ(toolkit::ToInt(Record(rec).Get("status")), kUploadDone);

  // A record left at status 1 with no import of it in this process (its
  // end could not be saved) is no import running: it imports again.
  M other = Upload(s, "DV_other.txt", "h|s|c\na|1|c\n");
  // Only the saved status says started; the guard knows of no import. This shows that the refusal
  // above comes from the guard and not from the status.
  other.Set("status", Value(kUploadStarted));
  ASSERT_FALSE(SaveUploadLog(*conn_, other));
  EXPECT_EQ(Process(s, other).message, "Data Process Run");
  EXPECT_EQ(toolkit::ToInt(Record(other).Get("status")), kUploadDone);
}

TEST_F(ImportTest, ImportsLeftRunningAreMarkedInterruptedAndTheirRowsTakenOut) {
  ImportSettings s = TestSettings();
  M done = Upload(s, "DV_done.txt", "h|s|c\na|1|c\n");
  ASSERT_FALSE(Process(s, done).isError);
  // Both imports ran before the server stopped, so before any import after
  // the restart: the finished one first.
  const std::int64_t now = toolkit::Time::Now().UnixMilli();
  M finished = Record(done);
  // The dates put the finished import one second before the one cut off. Were it the later of the
  // two, it could pass for the import that completes the target again, and the target would not be
  // listed as unfinished.
  finished.Set("processdate", Value(toolkit::Time::FromUnixMilli(now - 2000)));
  ASSERT_FALSE(SaveUploadLog(*conn_, finished));
  // What a process killed during an import leaves: the record at status 1
  // and part of its rows in staging.
  M cut = Upload(s, "DV_cut.txt", "h|s|c\nx|1|c\ny|2|c\nz|3|c\n");
  cut.Set("status", Value(kUploadStarted));
  cut.Set("processdate", Value(toolkit::Time::FromUnixMilli(now - 1000)));
  ASSERT_FALSE(SaveUploadLog(*conn_, cut));
  const std::string path = cut.GetString("filepath") + "/" + cut.GetString("filename");
  // Gives the row the path the import would have written. That path tells the rows of the cut
  // import from the finished one's row in the same collection, so one of the two rows must be
  // left.
  ASSERT_FALSE(Raw()->Insert(db_->Database(), "Dv_temp", M{{"file", Value(path)}, {"a", Value("x")}}));
  EXPECT_EQ(UnfinishedImportTargets(s, *conn_), (std::vector<std::string>{"Dv_temp"}));

  auto marked = MarkInterruptedImports(s, *conn_);
  ASSERT_FALSE(marked.err) << marked.err.Text();
  EXPECT_EQ(marked.value, 1);
  M after = Record(cut);
  EXPECT_EQ(toolkit::ToInt(after.Get("status")), kUploadFailed);
  EXPECT_EQ(after.GetString("error"), kImportInterruptedText);
  // The finished import's row stays; the cut one's are gone.
  EXPECT_EQ(Count("Dv_temp"), 1);
  EXPECT_EQ(toolkit::ToInt(Record(done).Get("status")), kUploadDone);
  // Its kind stays unpublished until an import of it finishes.
  EXPECT_EQ(UnfinishedImportTargets(s, *conn_), (std::vector<std::string>{"Dv_temp"}));
  // A later complete import of the same kind takes the target off the list; marking the cut one as
  // failed was not enough.
  M next = Upload(s, "DV_next.txt", "h|s|c\nn|1|c\n");
  ASSERT_FALSE(Process(s, next).isError);
  EXPECT_TRUE(UnfinishedImportTargets(s, *conn_).empty());
}

// Without replaceTarget an import adds to its target, so the same two rows stand there twice. The
// record's insertedrows tells of the last import only and is 2, not 4.
TEST_F(ImportTest, ProcessingTwiceAddsTheRowsAgain) {
  ImportSettings s = TestSettings();
  M rec = Upload(s, "DV_twice.txt", "h|s|c\na|1|c\nb|2|c\n");
  ASSERT_FALSE(Process(s, rec).isError);
  ASSERT_FALSE(Process(s, rec).isError);
  EXPECT_EQ(Count("Dv_temp"), 4);
  EXPECT_EQ(toolkit::ToInt(Record(rec).Get("insertedrows")), 2);
}

// A replacing import writes aside: whatever is wrong with the file, or
// wherever it stops, the target serves what it served before.
TEST_F(ImportTest, AReplacedTargetServesItsRowsUntilAnImportCompletes) {
  ImportSettings s = TestSettings();
  s.replaceTarget = true;
  // Counts the rows put in by hand, told apart by their "file" value. Together with the full count
  // of 5 this shows that the old rows are still there and that no new ones were mixed in.
  auto served = [&] {
    std::int64_t n = 0;
    for (const M& d : Docs("Dv_temp")) n += d.GetString("file") == "served";
    return n;
  };
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(Raw()->Insert(db_->Database(), "Dv_temp", M{{"file", Value("served")}}));
  }
  std::string rows;
  for (int i = 0; i < 20; ++i) rows += "r" + std::to_string(i) + "|1.5|c\n";
  struct Case {
    const char* name;
    std::string content;
    std::int64_t status;
    std::string error;
  };
  // With replacing on, the header must have as many fields as the kind has columns. Binary content
  // gets its length passed in, as its NUL bytes would otherwise end the string. The archive's
  // first line has two delimiters and so the right three fields, and is refused for its bytes; the
  // image's first line has no delimiter and is stopped by that earlier check.
  const std::vector<Case> cases = {
      {"empty", "", kUploadFailed, "the file holds no rows"},
      {"header only", "h|s|c\r\n", kUploadFailed, "the file holds no rows"},
      {"a column missing", "h|s\n" + rows, kUploadFailed,
       "the header has 2 fields where a DV_ extract has 3 columns"},
      {"a column too many", "h|s|c|d\n" + rows, kUploadFailed,
       "the header has 4 fields where a DV_ extract has 3 columns"},
      {"every row short", "h|s|c\na|1\nb|2\n", kUploadFailed,
       "the file holds no rows: 2 rows skipped: wrong number of fields"},
      {"stops after its first line", "h|s|c\noops\n" + rows, kUploadStored, "delimiter not match"},
      {"stops midway", "h|s|c\n" + rows + "oops\n" + rows, kUploadStored, "delimiter not match"},
      {"a line over the limit", "h|s|c\n" + rows + std::string(300, 'x') + "|y|z\n", kUploadFailed,
       "line 22 is longer than 200 bytes"},
      {"a zip archive", std::string("PK\x03\x04\x14\x00|\x00\x08|\n", 12) + "\x01\x02|\x03\n",
       kUploadFailed, "the file is not a text extract"},
      {"a PNG image", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16), kUploadStored,
       "delimiter not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    M rec = Upload(s, "DV_bad.txt", c.content);
    (void)Process(s, rec);
    M done = Record(rec);
    EXPECT_EQ(toolkit::ToInt(done.Get("status")), c.status);
    EXPECT_EQ(done.GetString("error"), c.error);
    EXPECT_EQ(served(), 5);
    EXPECT_EQ(Count("Dv_temp"), 5);
    // The staging collection is named after the target with "_temp" added, so for Dv_temp it is
    // Dv_temp_temp. It must be gone after a failure, or the next import would begin with leftover
    // rows.
    EXPECT_EQ(Count("Dv_temp_temp"), 0) << "staging left behind";
  }

  // Cut off midway (the process died): the start-up drops the staging.
  M cut = Upload(s, "DV_cut.txt", "h|s|c\n" + rows);
  // Builds by hand what a killed process leaves behind: a record marked as started and
  // half-written staging. Nothing has to be taken out of the target, since a replacing import does
  // not write there before it is complete.
  cut.Set("status", Value(kUploadStarted));
  ASSERT_FALSE(SaveUploadLog(*conn_, cut));
  ASSERT_FALSE(Raw()->Insert(db_->Database(), "Dv_temp_temp", M{{"file", Value("half")}}));
  ASSERT_EQ(MarkInterruptedImports(s, *conn_).value, 1);
  EXPECT_EQ(Count("Dv_temp_temp"), 0);
  EXPECT_EQ(served(), 5);

  // A file with some short rows replaces the target, saying what it skipped.
  M good = Upload(s, "DV_good.txt", "h|s|c\n" + rows + "short|1\n");
  EXPECT_EQ(Process(s, good).message, "Data Process Run");
  M done = Record(good);
  EXPECT_EQ(toolkit::ToInt(done.Get("status")), kUploadDone);
  EXPECT_EQ(done.GetString("error"), "1 rows skipped: wrong number of fields");
  EXPECT_EQ(toolkit::ToInt(done.Get("insertedrows")), 20);
  EXPECT_EQ(served(), 0);
  EXPECT_EQ(Count("Dv_temp"), 20);
  EXPECT_EQ(Count("Dv_temp_temp"), 0);
}

// The counterpart of ProcessingTwiceAddsTheRowsAgain: the same file is imported twice, but the
// second import takes the place of the first, so 2 rows remain instead of 4.
TEST_F(ImportTest, ReplacingSettingsEmptyTheTargetFirst) {
  ImportSettings s = TestSettings();
  s.replaceTarget = true;
  M rec = Upload(s, "DV_twice.txt", "h|s|c\na|1|c\nb|2|c\n");
  ASSERT_FALSE(Process(s, rec).isError);
  ASSERT_FALSE(Process(s, rec).isError);
  EXPECT_EQ(Count("Dv_temp"), 2);
}

}  // namespace
}  // namespace edition::engines
