/*
 * Runs filters through GridConditions and MergeGridConditions on an embedded test connection and
 * compares which documents come back, rather than the shape of the conditions. The fixture stores
 * five rows in collection T, and Names turns a condition list into a sorted, comma-separated
 * string of the names it selects. Two tables, kTooltip and kGrid, differ in label handling and in
 * how "doesnotcontain" is read. The last test looks at the log instead of the rows.
 */
#include "edition/analysis/gridfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/dbc/mongo/testenv.h"
#include "holdra/query.h"

namespace edition::analysis {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// A small table: the names of the documents a condition list selects.
class GridFilterTest : public holdra::mongo::testing::EmbeddedConnectionTest<> {
 protected:
  void SetUp() override {
    EmbeddedConnectionTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it is checked here
    // before conn_ is used.
    if (HasFatalFailure()) return;
    // The values tell near misses apart: "axb" would match a.b as an unquoted pattern, and "Jersey
    // Ltd" puts a country's name in the entity column of a UK row.
    const std::vector<std::vector<std::string>> rows = {
        // name, receivercountry, receiverlegalentity, vendorname
        {"r1", "JERSEY", "JE Bank", "a.b"},
        {"r2", "JERSEY C.I.", "JE Trust", "axb"},
        {"r3", "UK", "UK Bank", "Bank of a.b"},
        {"r4", "SINGAPORE", "SG (Branch)", "abc"},
        {"r5", "UK", "Jersey Ltd", "xabcx"},
    };
    for (const auto& r : rows) {
      auto q = conn_->NewQuery();
      q->From("T")->Insert();
      ASSERT_FALSE(q->Exec(M{{"data", Value(M{{"name", Value(r[0])},
                                               {"receivercountry", Value(r[1])},
                                               {"receiverlegalentity", Value(r[2])},
                                               {"vendorname", Value(r[3])}})}}));
      q->Close();
    }
  }

  std::string Names(const std::vector<M>& conds) {
    List and_ = List::Make();
    for (const M& c : conds) and_.push_back(Value(c));
    // MongoDB rejects an $and with an empty list, so having no conditions becomes an empty match,
    // which selects every row.
    M match = conds.empty() ? M::Make() : M{{"$and", Value(and_)}};
    auto q = conn_->NewQuery();
    // Sorting by name fixes the order of the result, so the expected strings can be compared as
    // they stand.
    q->Command("pipe", Value(List{Value(M{{"$match", Value(match)}}),
                                   Value(M{{"$sort", Value(M{{"name", Value(1)}})}})}))
        ->From("T");
    auto cur = q->Cursor(M());
    std::string out;
    // Errors come back as text in place of the names, so a failed query shows up in the caller's
    // comparison.
    if (!cur.value) return "no cursor";
    std::vector<M> rows;
    if (toolkit::Error e = holdra::FetchInto(*cur.value, rows, 0, true)) return e.Text();
    for (const M& r : rows) out += (out.empty() ? "" : ",") + r.GetString("name");
    q->Close();
    return out;
  }

};

const GridTable kTooltip{"test tooltip",
                           {{"eq", GridTest::Equal},
                            {"neq", GridTest::NotEqual},
                            {"startswith", GridTest::Prefix},
                            {"endswith", GridTest::Suffix},
                            {"doesnotcontain", GridTest::NotEqual}},
                           GridTest::Anywhere,
                           true,
                           {"receivercountry", "receiverlegalentity", "vendorname"}};

// Has no label fields and reads "doesnotcontain" as a negated pattern: "ABC" drops both abc and
// xabcx here, while kTooltip's NotEqual on "abc" drops abc alone.
const GridTable kGrid{"test grid",
                        {{"eq", GridTest::Equal},
                         {"neq", GridTest::NotEqual},
                         {"startswith", GridTest::Prefix},
                         {"endswith", GridTest::Suffix},
                         {"doesnotcontain", GridTest::NotAnywhere}},
                        GridTest::Anywhere,
                        false,
                        {"receivercountry", "receiverlegalentity", "vendorname"}};

// Takes the logic first, so a case reads like the filter it describes; Filter itself is
// initialised with the entries first and the logic second.
Filter F(std::string logic, std::vector<FiltersGroup> g) { return Filter{std::move(g), std::move(logic)}; }

TEST_F(GridFilterTest, OperatorsFieldsAndLabelsSelectAsTheTablesSay) {
  struct Case {
    const char* label;
    const GridTable* d;
    Filter f;
    const char* names;
  };
  // Logic is only tested for being empty, so "or" still joins entries with $and: country UK gives
  // r3 and r5, a vendor name containing "ab" gives r4 and r5, and r5 alone passes both.
  const std::vector<Case> cases = {
      {"no logic: nothing applies", &kTooltip, F("", {{"vendorname", "eq", "abc"}}), "r1,r2,r3,r4,r5"},
      {"empty value skipped", &kTooltip, F("and", {{"vendorname", "eq", ""}}), "r1,r2,r3,r4,r5"},
      {"eq", &kTooltip, F("or", {{"VendorName", "eq", "abc"}}), "r4"},
      {"contains is literal", &kTooltip, F("and", {{"vendorname", "contains", "A.B"}}), "r1,r3"},
      {"unknown operator: anywhere", &kTooltip, F("and", {{"vendorname", "CONTAINS", "a.b"}}), "r1,r3"},
      {"startswith literal", &kTooltip, F("and", {{"vendorname", "startswith", "a.b"}}), "r1"},
      {"endswith literal", &kTooltip, F("and", {{"vendorname", "endswith", "A.B"}}), "r1,r3"},
      {"brackets literal", &kTooltip, F("and", {{"receiverlegalentity", "contains", "(branch)"}}), "r4"},
      {"doesnotcontain as ne", &kTooltip, F("and", {{"vendorname", "doesnotcontain", "abc"}}), "r1,r2,r3,r5"},
      {"doesnotcontain as not-pattern", &kGrid, F("and", {{"vendorname", "doesnotcontain", "ABC"}}), "r1,r2,r3"},
      {"two entries all hold", &kTooltip,
       F("or", {{"receivercountry", "eq", "UK"}, {"vendorname", "contains", "ab"}}), "r5"},
      {"label eq: country or entity", &kTooltip, F("and", {{"receivername", "eq", "UK"}}), "r3,r5"},
      {"label startswith: country only", &kTooltip, F("and", {{"receivername", "startswith", "jersey"}}), "r1,r2"},
      {"label endswith: entity only", &kTooltip, F("and", {{"receivername", "endswith", "bank"}}), "r1,r3"},
      {"label contains: either", &kTooltip, F("and", {{"receivername", "contains", "jersey"}}), "r1,r2,r5"},
      {"label neq: neither", &kTooltip, F("and", {{"receivername", "neq", "UK"}}), "r1,r2,r4"},
      {"label in other case is a plain field", &kTooltip, F("and", {{"ReceiverName", "eq", "UK"}}), ""},
      {"unknown field positive: nothing", &kTooltip, F("and", {{"$where", "eq", "1"}}), ""},
      {"unknown field pattern: nothing", &kTooltip, F("and", {{"FMI_CATEGORY_NAME", "contains", "a"}}), ""},
      {"unknown field negated: everything", &kTooltip, F("and", {{"fmi_x", "neq", "a"}}), "r1,r2,r3,r4,r5"},
      {"over-long pattern: nothing", &kTooltip,
       F("and", {{"vendorname", "contains", std::string(kMaxPatternLength + 1, 'a')}}), ""},
      {"over-long negated: everything", &kGrid,
       F("and", {{"vendorname", "doesnotcontain", std::string(kMaxPatternLength + 1, 'a')}}),
       "r1,r2,r3,r4,r5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Names(GridConditions(c.f, *c.d)), c.names);
  }
}

TEST_F(GridFilterTest, MergeReplacesTheKeyAndALaterEntryTheEarlierOne) {
  M cond{{"receivercountry", Value(M{{"$in", Value(List{Value("SINGAPORE")})}})}};
  // The first entry replaces the $in on SINGAPORE and the second replaces JERSEY, so only UK is
  // left under the key; had the conditions been joined instead, no row would pass.
  MergeGridConditions(F("and", {{"receivercountry", "eq", "JERSEY"}, {"receivercountry", "eq", "UK"}}),
                      kGrid, cond);
  EXPECT_EQ(Names({cond}), "r3,r5");
}

TEST_F(GridFilterTest, AnUnknownFieldIsLoggedAsAWarning) {
  // On the server's log (standard error), not among the plain prints.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  (void)GridConditions(F("and", {{"$where", "eq", "x"}}), kGrid);
  // Reading a capture also ends it, so both streams are restored before the checks below, which
  // may print.
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The line must carry the table's route and the refused field's name, so that it can be traced
  // to one grid.
  EXPECT_NE(log.find("WARNING test grid: grid filter on a field no record holds: $where"), std::string::npos) << log;
  EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;
}

}  // namespace
}  // namespace edition::analysis
