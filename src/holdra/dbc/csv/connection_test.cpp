/*
 * Drives csv connections against files made through the Files helper and checks what callers can
 * observe: registry lookups, exact error texts, column names and types, and whether a file exists
 * and what it holds. Open and Header supply a connection and the usual settings, and Describe
 * reduces a column list to name:type strings for comparison. Each test has its own Files object,
 * so the short file names do not clash between tests.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "holdra/connection.h"
#include "holdra/dbc/csv/csv.h"
#include "holdra/dbc/csv/testfile.h"

namespace holdra::csv {
namespace {

using testing::Files;
using testing::Header;
using testing::Open;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// No test calls Register: linking the driver puts it into the registry.
TEST(CsvConnection, RegisteredBesideMongoAndOpensNothing) {
  Files files;
  const std::string path = files.Path("new.csv");
  auto ci = std::make_shared<ConnectionInfo>();
  ci->Host = path;
  auto made = holdra::NewConnection("csv", ci);
  ASSERT_FALSE(made.err) << made.err.Text();
  EXPECT_TRUE(std::dynamic_pointer_cast<csv::FilterBuilder>(made.value->Fb()));
  // The caller's own ConnectionInfo received the new settings map, so "newfile" set on it next is
  // seen by the connection. Even with that setting, no file may appear before Connect.
  EXPECT_FALSE(ci->Settings.IsNil());
  ci->Settings.Set("newfile", true);
  EXPECT_FALSE(Files::Exists(path));
  EXPECT_TRUE(made.value->ObjectNames(ObjTypeAllObject).empty());

  EXPECT_FALSE(holdra::NewConnection("mongo", std::make_shared<ConnectionInfo>()).err);
  EXPECT_EQ(holdra::NewConnection("nope", ci).err.Text(), "[norvex.holdra..NewConnection] Invalid connector");
}

TEST(CsvConnection, ConnectErrors) {
  Files files;
  toolkit::Error err;
  const std::string missing = files.Path("missing.csv");
  // Without "newfile" a missing file is an error and is not created.
  Open(missing, M::Make(), &err);
  EXPECT_EQ(err.Text(), "[norvex.holdra.dbc.csv.Connection.Connect] Cannot Open File " + missing);
  Open("", M::Make(), &err);
  EXPECT_EQ(err.Text(), "[norvex.holdra.dbc.csv.Connection.Connect] File is not initialized");
  // A connection without a ConnectionInfo can live on the stack here, as neither call below needs
  // shared_from_this.
  Connection bare(nullptr);
  EXPECT_EQ(bare.Connect().Text(), "[norvex.holdra.dbc.csv.Connection.Connect] ConnectionInfo is not initialized");
  EXPECT_EQ(bare.StartSessionWrite().Text(),
            "[norvex.holdra.dbc.csv.Connection.Connect] ConnectionInfo is not initialized");
  // A row that breaks the field count while the header is typed.
  Open(files.Write("bad.csv", "a,b\n1,2,3\n"), Header(), &err);
  EXPECT_EQ(err.Text(), "[norvex.holdra.dbc.csv.Connection.Connect] line 2: wrong number of fields");
  auto empty = Open(files.Path("x.csv"), M::Make(), nullptr, false);
  // The path is emptied after the connection was made, which shows that starting a session checks
  // it again rather than relying on Connect.
  empty->Info()->Host = "";
  EXPECT_EQ(empty->StartSessionWrite().Text(), "[norvex.holdra.dbc.csv.Connection.SessionWrite] File is not initialized");
}

TEST(CsvConnection, HeaderTypingBySampleRow) {
  struct Case {
    std::string sample, dateformat, type, format;
  };
  // Samples go into the file as raw text, so the pair of quotes is an empty field, which is not
  // typed at all. "0.5" loses its dot and becomes "05", whose leading zero keeps it a string; the
  // sign in "-3" is no digit; and 32 is outside the day range, which leaves "32.12.2016" a string.
  // In the last case the digits rule changes the type to int while the configured format stays.
  const std::vector<Case> cases = {
      {"12", "", "int", ""},
      {"12.5", "", "float", ""},
      {"0.5", "", "string", ""},
      {"007", "", "string", ""},
      {"-3", "", "string", ""},
      {"1.2.3", "", "string", ""},
      {"31.12.2016", "", "date", "dd.MM.YYYY"},
      {"2016.12.31", "", "date", "YYYY.MM.dd"},
      {"31-12-2016", "", "date", "dd-MM-YYYY"},
      {"2016-12-31", "", "date", "YYYY-MM-dd"},
      {"5/6/2017", "", "date", "dd/MM/YYYY"},
      {"32.12.2016", "", "string", ""},
      {"\"\"", "", "string", ""},
      {"31 Dec 2016", "dd MMM YYYY", "date", "dd MMM YYYY"},
      // The digits rule comes after the date format.
      {"20161231", "YYYYMMdd", "int", "YYYYMMdd"},
  };
  for (const Case& c : cases) {
    Files files;
    M settings = Header();
    if (!c.dateformat.empty()) settings.Set("dateformat", c.dateformat);
    auto conn = Open(files.Write("t.csv", "v,w\n" + c.sample + ",x\n"), settings);
    std::vector<headerstruct> cols = conn->HeaderColumns();
    ASSERT_EQ(cols.size(), 2u) << c.sample;
    EXPECT_EQ(cols[0].name, "v");
    EXPECT_EQ(cols[0].dataType, c.type) << c.sample;
    EXPECT_EQ(cols[0].format, c.format) << c.sample;
    // The neighbouring "x" must stay a string whatever the first column's sample is.
    EXPECT_EQ(cols[1].dataType, "string");
  }
}

// The date format is left out, so these comparisons cover names, types and column count only.
std::vector<std::string> Describe(const std::vector<headerstruct>& cols) {
  std::vector<std::string> out;
  for (const headerstruct& h : cols) out.push_back(h.name + ":" + h.dataType);
  return out;
}

TEST(CsvConnection, ColumnsFromHeaderPositionsAndSettings) {
  Files files;
  M semicolon = Header();
  semicolon.Set("delimiter", ";");
  EXPECT_EQ(Describe(Open(files.Write("a.csv", "a;b\n1;x\n"), semicolon)->HeaderColumns()),
            (std::vector<std::string>{"a:int", "b:string"}));
  // With only a header row there is no sample, and both columns keep the default type.
  EXPECT_EQ(Describe(Open(files.Write("b.csv", "n,m\n"), Header())->HeaderColumns()),
            (std::vector<std::string>{"n:string", "m:string"}));
  // Without a header row the columns are named by the characters 0, 1, 2
  // and the first row is the sample.
  EXPECT_EQ(Describe(Open(files.Write("c.csv", "1,x,2.5\n"), M::Make())->HeaderColumns()),
            (std::vector<std::string>{std::string(1, '\0') + ":int", "\x01:string", "\x02:float"}));
  // Settings of another kind read as missing: no header row here.
  EXPECT_EQ(Describe(Open(files.Write("d.csv", "1,x\n"), M{{"useheader", "true"}})->HeaderColumns()),
            (std::vector<std::string>{std::string(1, '\0') + ":int", "\x01:string"}));
  // "trailingcomma" changes nothing; "fieldsperrecord" 3 refuses a 4-field row.
  const std::string three = files.Write("e.csv", "a,b,c\n1,2,3\n");
  M trailing = Header();
  trailing.Set("trailingcomma", true);
  EXPECT_EQ(Describe(Open(three, trailing)->HeaderColumns()), Describe(Open(three, Header())->HeaderColumns()));
  M fixed = Header();
  fixed.Set("fieldsperrecord", 3);
  toolkit::Error err;
  Open(files.Write("f.csv", "a,b,c,d\n1,2,3,4\n"), fixed, &err);
  EXPECT_EQ(err.Text(), "[norvex.holdra.dbc.csv.Connection.Connect] line 1: wrong number of fields");
  // "mapheader" on an existing file replaces the columns: names, types, count.
  M mapped = Header();
  // The file has three columns but the list has two entries, and the list wins. The empty map
  // becomes a column without name or type, shown as ":".
  mapped.Set("mapheader", List{Value(M{{"x", "float"}}), Value(M::Make())});
  EXPECT_EQ(Describe(Open(three, mapped)->HeaderColumns()), (std::vector<std::string>{"x:float", ":"}));
}

TEST(CsvConnection, NewFileWithPendingHeader) {
  Files files;
  M settings = Header();
  settings.Set("newfile", true);
  const std::string path = files.Path("new.csv");
  // "useheader" with "newfile" and no "mapheader" leaves the header pending: the file exists but
  // is empty, and Close deletes it.
  auto conn = Open(path, settings);
  EXPECT_TRUE(Files::Exists(path));
  EXPECT_EQ(Files::Read(path), "");
  conn->Close();
  EXPECT_FALSE(Files::Exists(path));  // never given a header

  settings.Set("mapheader", List{Value(M{{"id", "int"}}), Value(M{{"name", "string"}})});
  conn = Open(path, settings);
  // Read before Close, so the header row must have reached the file during Connect itself.
  EXPECT_EQ(Files::Read(path), "id,name\n");
  // The file holds no sample row, so the int type can come only from "mapheader".
  EXPECT_EQ(Describe(conn->HeaderColumns()), (std::vector<std::string>{"id:int", "name:string"}));
  conn->Close();
  // Once the header is written, Close must no longer treat the file as pending and delete it.
  EXPECT_EQ(Files::Read(path), "id,name\n");

  // Without "useheader" a new file is read as an empty table.
  const std::string plain = files.Path("plain.csv");
  conn = Open(plain, M{{"newfile", true}});
  EXPECT_TRUE(conn->HeaderColumns().empty());
  conn->Close();
  // No header is awaited here, so Close keeps the file although it is empty.
  EXPECT_TRUE(Files::Exists(plain));
}

}  // namespace
}  // namespace holdra::csv
