/*
 * Runs cursors over small files written for each test and checks the rows, counts and exact error
 * texts. Most cases share a ten-person table, opened anew for each test; the others write their
 * own file to control column types, malformed rows or a missing header. Several cases depend on
 * the reader being shared and on when a cursor reconnects it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "holdra/dbc/csv/csv.h"
#include "holdra/dbc/csv/testfile.h"
#include "toolkit/bytes.h"
#include "toolkit/record.h"

namespace holdra::csv {
namespace {

using testing::Files;
using testing::Header;
using testing::Open;
using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Ten people: row i (1..10) is Name pi, Age 10*i (100 for the last), City
// Oslo for odd rows, Joined 2016-12-i.
std::string People() {
  std::string text = "Name,Age,City,Joined\n";
  for (int i = 1; i <= 10; ++i) {
    text += "p" + std::to_string(i) + "," + std::to_string(10 * i) + "," + (i % 2 ? "Oslo" : "Rome") +
            ",2016-12-" + (i < 10 ? "0" : "") + std::to_string(i) + "\n";
  }
  return text;
}

class CsvCursor : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = files_.Write("people.csv", People());
    conn_ = Open(path_, Header());
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. A refused cursor is
  // reported here and comes back null.
  ICursor::Ptr Make(IQuery::Ptr q, M in = M::Make()) {
    auto c = q->Cursor(in);
    EXPECT_FALSE(c.err) << c.err.Text();
    return c.value;
  }

  // The names of the rows of one fetch.
  static std::vector<std::string> Names(ICursor& c, int n) {
    // A new list for each call holds the rows of this fetch alone, and not closing leaves the
    // reader in place for the next page.
    Value out{List::Make()};
    Error e = c.Fetch(out, n, false);
    EXPECT_FALSE(e) << e.Text();
    std::vector<std::string> names;
    if (const List* l = out.AsList()) {
      for (const Value& r : l->items()) names.push_back(r.ToMap().GetString("Name"));
    }
    return names;
  }

  Files files_;
  std::string path_;
  // Declared after files_, so the connection is destroyed before it.
  std::shared_ptr<csv::Connection> conn_;
};

TEST_F(CsvCursor, SelectKeepsTheHeaderNamesAndTypes) {
  auto c = Make(conn_->NewQuery()->Select("name"));
  Value out{List::Make()};
  ASSERT_FALSE(c->Fetch(out, 1, false));
  EXPECT_EQ(toolkit::JsonString(out), R"([{"Name":"p1"}])");
  // Making this cursor reconnects, so it starts at p1 again although the one before has already
  // read that row.
  c = Make(conn_->NewQuery()->Select("*"));
  ASSERT_FALSE(c->Fetch(out, 1, false));
  EXPECT_EQ(toolkit::JsonString(out),
            R"([{"Age":10,"City":"Oslo","Joined":"2016-12-01T00:00:00Z","Name":"p1"}])");
  // The JSON text shows 10 either way; this checks that the integer column was handed over as a
  // floating number.
  EXPECT_TRUE(out.AsList()->at(0).ToMap().Get("Age").AsDouble());
}

TEST_F(CsvCursor, SkipAndTakeWindowTheMatches) {
  struct Case {
    std::int64_t skip, take, count;
    std::vector<std::string> all;
  };
  // With take 0 the count is bounded by the ten matches: 10 - 4 = 6, while a skip of 12 lies past
  // them all and gives 0.
  const std::vector<Case> cases = {
      {2, 3, 3, {"p3", "p4", "p5"}},
      {0, 3, 3, {"p1", "p2", "p3"}},
      {4, 0, 6, {"p5", "p6", "p7", "p8", "p9", "p10"}},
      {12, 0, 0, {}},
  };
  for (const Case& k : cases) {
    auto q = [&] {
      IQuery::Ptr q = conn_->NewQuery()->Select("name");
      if (k.skip) q->Skip(k.skip);
      if (k.take) q->Take(k.take);
      return q;
    };
    auto c = Make(q());
    EXPECT_EQ(c->Count(), k.count);
    EXPECT_EQ(Names(*c, 0), k.all);
    // Puts the reader back on the first data row, which is where the next cursor's count scan has
    // to begin.
    c->Close();
    // In pages of two, each fetch going on from the last.
    c = Make(q());
    std::vector<std::string> paged;
    // Six pages of two are more than the longest expected list needs, so fetches past the end are
    // covered too and must add nothing.
    for (int page = 0; page < 6; ++page) {
      for (const std::string& n : Names(*c, 2)) paged.push_back(n);
    }
    EXPECT_EQ(paged, k.all);
    c->Close();
  }
}

TEST_F(CsvCursor, FiltersComparePlaceholdersNumbersAndTimes) {
  // Numbers compare as numbers: 100 > 30.
  auto c = Make(conn_->NewQuery()->Select("name")->Where(Filter{"Age", "$gt", 30}));
  EXPECT_EQ(c->Count(), 7);
  // Compared as text, "100" would sort before "30" and p10 would be missing.
  EXPECT_EQ(Names(*c, 0), (std::vector<std::string>{"p4", "p5", "p6", "p7", "p8", "p9", "p10"}));
  c = Make(conn_->NewQuery()->Select("name")->Where(Filter{"city", "$eq", "@city"}, Filter{"Age", "$lt", "@age"}),
           M{{"@city", "Oslo"}, {"@age", 50}});
  // Oslo has the odd rows, aged 10, 30, 50 and so on; below 50 only p1 and p3 remain. The filter's
  // "city" finds the column "City" because both sides are lower-cased.
  EXPECT_EQ(Names(*c, 0), (std::vector<std::string>{"p1", "p3"}));
  // Kept as specified: the count scan compares dates as text, the fetch as
  // times, so the two disagree for a time filter.
  c = Make(conn_->NewQuery()->Select("name")->Where(
      Filter{"joined", "$gte", toolkit::Time::FromCivil(2016, 12, 9)}));
  // With no match noted, Count leaves the limit at 0, which a fetch takes as no end, so p9 and p10
  // still come.
  EXPECT_EQ(c->Count(), 0);
  EXPECT_EQ(Names(*c, 0), (std::vector<std::string>{"p9", "p10"}));
}

TEST_F(CsvCursor, FetchTargets) {
  auto c = Make(conn_->NewQuery()->Select("name")->Where(Filter{"city", "$eq", "Rome"}));
  Value one{M::Make()};
  EXPECT_EQ(c->Fetch(one, 0, false).Text(),
            "[norvex.holdra.dbc.csv.Cursor.Fetch] Model object should be pointer of slice");
  Value text{"x"};
  EXPECT_EQ(c->Fetch(text, 0, false).Text(), "[norvex.holdra.dbc.csv.Cursor.Fetch] Model object should be pointer");
  // A negative n succeeds without reading, so the fetch after it still gets p2, the first Rome
  // row.
  EXPECT_FALSE(c->Fetch(one, -1, false));
  EXPECT_TRUE(one.ToMap().empty());
  ASSERT_FALSE(c->Fetch(one, 1, false));
  EXPECT_EQ(one.ToMap().GetString("Name"), "p2");
  c = Make(conn_->NewQuery()->Select("name")->Where(Filter{"city", "$eq", "Paris"}));
  // Starts with content, to show that a fetch without a match neither empties nor replaces the
  // record.
  Value kept{M{{"Name", "before"}}};
  ASSERT_FALSE(c->Fetch(kept, 1, true));
  EXPECT_EQ(kept.ToMap().GetString("Name"), "before");

  auto w = conn_->NewQuery()->Insert()->Cursor(M::Make());
  EXPECT_EQ(w.err.Text(), "[norvex.holdra.dbc.csv.Query.Cursor] Valid operation for a cursor is select only");
}

// The first fetch brings the running count to the TAKE limit of 3. Resetting moves the reader back
// but keeps that count, so the next fetch stops before reading a row.
TEST_F(CsvCursor, ResetFetchKeepsTheCount) {
  auto c = Make(conn_->NewQuery()->Select("name")->Take(3)->Where(Filter{"age", "$gt", 0}));
  EXPECT_EQ(Names(*c, 0).size(), 3u);
  ASSERT_FALSE(c->ResetFetch());
  EXPECT_TRUE(Names(*c, 0).empty());
  EXPECT_EQ(c->Count(), 3);
}

// The field types choose the conversion. Joined starts as "unset" so that an empty text can only
// come from the row.
struct Person {
  std::string Name;
  std::int64_t Age = 0;
  std::string Joined = "unset";
  double Score = 0;

  NORVEX_RECORD(Person, "test.Person", NV_FIELD(Name), NV_FIELD(Age), NV_FIELD(Joined), NV_FIELD(Score))
};

TEST(CsvCursorTyped, FetchIntoRecordsConvertsForTheFields) {
  Files files;
  auto conn = Open(files.Write("t.csv", "name,age,joined,score\nAda,36,31.12.2016,2.50\nBo,7.6,01.01.2017,3\n"),
                   Header());
  auto c = conn->NewQuery()->Select("*")->Cursor(M::Make());
  ASSERT_FALSE(c.err) << c.err.Text();
  std::vector<Person> people;
  ASSERT_FALSE(csv::FetchInto(*c.value, people, 0, false));
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].Name, "Ada");
  EXPECT_EQ(people[0].Age, 36);
  EXPECT_EQ(people[0].Joined, "");  // a date given to a text field
  EXPECT_DOUBLE_EQ(people[0].Score, 2.5);
  // 7.6 is rounded to the nearest whole number, not cut to 7.
  EXPECT_EQ(people[1].Age, 8);
  EXPECT_DOUBLE_EQ(people[1].Score, 3);
  // No TAKE is set, so the two rows already counted do not close the window and Ada is delivered
  // again.
  ASSERT_FALSE(c.value->ResetFetch());
  Person first;
  ASSERT_FALSE(csv::FetchInto(*c.value, first, 1, true));
  EXPECT_EQ(first.Name, "Ada");
}

TEST(CsvCursorFile, MalformedRowFailsTheCursorAndTheFetch) {
  Files files;
  const std::string good = "a,b,c\n1,2,3\n4,5,6\n7,8,9\n";
  const std::string path = files.Write("bad.csv", good + "1,2,3,4\n5,6,7\n");
  auto conn = Open(path, Header());
  auto c = conn->NewQuery()->Select("a")->Cursor(M::Make());
  EXPECT_EQ(c.err.Text(), "[norvex.holdra.dbc.csv.Query.Cursor] line 5: wrong number of fields");

  files.Write("bad.csv", good);
  ASSERT_FALSE(conn->Connect());
  c = conn->NewQuery()->Select("a")->Cursor(M::Make());
  ASSERT_FALSE(c.err) << c.err.Text();
  // The file turns bad after the cursor has counted its rows. Connect reads no further than the
  // sample row and succeeds, so the error first shows in the fetch.
  files.Write("bad.csv", good + "1,2,3,4\n");
  Value out{List{Value("untouched")}};
  ASSERT_FALSE(conn->Connect());
  EXPECT_EQ(c.value->Fetch(out, 0, false).Text(), "[norvex.holdra.dbc.csv.Cursor.Fetch] line 5: wrong number of fields");
  EXPECT_EQ(toolkit::JsonString(out), R"(["untouched"])");
  EXPECT_EQ(Files::Read(path), good + "1,2,3,4\n");
}

TEST(CsvCursorFile, WithoutHeaderTheFirstRowIsDataAndBuildersAreNotUsed) {
  Files files;
  auto conn = Open(files.Write("t.csv", "1,x\n2,y\n"), M::Make());
  // The connection's filter builder plays no part in reading.
  conn->SetFb(NewFilterBuilder(std::make_shared<holdra::FilterBuilder>()));
  // Without a header a column is named by the character with its number, counted from 0. The
  // length is given because "\0" as a plain literal would make an empty string.
  auto c = conn->NewQuery()->Select("*")->Where(Filter{std::string(1, '\0'), "$gte", 1})->Cursor(M::Make());
  ASSERT_FALSE(c.err) << c.err.Text();
  EXPECT_EQ(c.value->Count(), 2);
  Value out{List::Make()};
  ASSERT_FALSE(c.value->Fetch(out, 0, true));
  ASSERT_EQ(out.AsList()->size(), 2u);
  EXPECT_EQ(out.AsList()->at(0).ToMap().GetString("\x01"), "x");
}

TEST(CsvCursorFile, PendingHeaderRefusesCursorsAndDeletesTheFile) {
  Files files;
  const std::string path = files.Path("new.csv");
  M settings = Header();
  settings.Set("newfile", true);
  auto conn = Open(path, settings);
  // Shows that connecting created the file, so its absence at the end is the refused cursor's
  // doing.
  ASSERT_TRUE(Files::Exists(path));
  auto c = conn->NewQuery()->Select("a")->Cursor(M::Make());
  EXPECT_EQ(c.err.Text(), "[norvex.holdra.dbc.csv.Cursor.Query] Only Insert Query Permited");
  EXPECT_FALSE(Files::Exists(path));
}

}  // namespace
}  // namespace holdra::csv
