/*
 * Checks the detail grid from its code tables through request planning, row collecting, counting
 * and paging to the export header, with small hand-made requests and grouped records. The
 * combination tests need no hand-written answers: they group generated records in memory, as the
 * plan's match and group key ask, and hold one route through the code against another.
 * CollectGridRow and GridCounter are the reference for CombinationRowsOf, which in turn is the
 * reference for CombinationFold over one shared grouping. GroupedTexts is compared with the maps
 * it was filled from, then its BSON reading with its map reading, and its threaded reading with
 * reading one record at a time. The local random generators have fixed seeds, so a failing case
 * comes back on the next run.
 */
#include "edition/analysis/detailgrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "edition/analysis/testrecords.h"
#include "toolkit/bsonwrite.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

std::vector<Value> Texts(std::initializer_list<const char*> l) {
  std::vector<Value> out;
  for (const char* s : l) out.push_back(Value(s));
  return out;
}

// Gives the field names as a set, so a comparison with it says nothing about the order in which
// SelectField added them.
std::set<std::string> Keys(const M& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m.entries()) out.insert(k);
  return out;
}

TEST(DetailGridCodes, ViewAndCodeTables) {
  // The lookup takes a title exactly as written: another case or a leading space finds nothing and
  // gives an empty text instead of an error.
  EXPECT_EQ(a::MappingDefaultBox("Supplier"), "SPL");
  EXPECT_EQ(a::MappingDefaultBox("business"), "");
  EXPECT_EQ(a::MappingDefaultBox(" Business"), "");

  M set = M::Make();
  M& same = a::SelectField("L3", set);
  // SelectField hands back the very map it was given, not a copy, which is what lets the TEAM and
  // TPV calls below be nested.
  EXPECT_EQ(&same, &set);
  EXPECT_EQ(Keys(set), (std::set<std::string>{"parentprocessname", "processname",
                                              "servicedescription", "Global_Process_Owner"}));
  M team = M::Make();
  // The inner call runs first, so TPV adds to what TEAM has put in. A field that both select must
  // not appear twice, hence four fields in the end.
  a::SelectField("TPV", a::SelectField("TEAM", team));
  EXPECT_EQ(team.size(), 4u) << "suppliername once";
  // A code that is unknown, or known only in another case, must leave the map as it was: one entry
  // before, one after.
  for (const char* unknown : {"ATM", "intellectual", "", "bdg"}) {
    M s{{"x", Value(1)}};
    a::SelectField(unknown, s);
    EXPECT_EQ(s.size(), 1u) << unknown;
  }
  M withId{{"_id", Value(0)}};
  a::AllFieldCount(withId);
  EXPECT_EQ(withId.size(), 14u);
  EXPECT_FALSE(a::CheckStatus(0));
  EXPECT_TRUE(a::CheckStatus(1));
  EXPECT_TRUE(a::CheckStatus(-3));

  // The codes come out in a fixed order whatever the order of the titles: Receiver, Business gives
  // BP_RCV. An unknown title is not dropped but acts like an empty code sorted to the front, so
  // Business with Other gives "_BP".
  EXPECT_EQ(a::CombinationName(Texts({"Receiver", "Business"})), "BP_RCV");
  EXPECT_EQ(a::CombinationName(Texts({"Supplier", "Product", "Business"})), "BP_PF_SPL");
  EXPECT_EQ(a::CombinationName(Texts({"Business", "Other"})), "_BP");
  EXPECT_EQ(a::CombinationName({}), "");
  const auto names = a::CombinationNames();
  // Counting through a set makes a repeated name show up as a smaller number. Fifteen is 2^4 - 1,
  // the non-empty choices among the four codes BP, PF, RCV and SPL.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 15u);
  EXPECT_EQ(a::CombinationCodes("BP_PF_RCV_SPL"), (std::vector<std::string>{"BP", "PF", "RCV", "SPL"}));

  EXPECT_TRUE(a::IsNumericKey("iscrefid"));
  EXPECT_TRUE(a::IsNumericKey("ftepercentage"));
  // Near misses: a capital letter, a trailing space, a field that holds numbers elsewhere in these
  // tests but is not in the table, and the empty text.
  for (const char* k : {"Iscrefid", "teamtotal ", "servicefte", ""}) EXPECT_FALSE(a::IsNumericKey(k)) << k;
  // An empty list lets the type through, while a filled one must hold it in the same case. The
  // number 1 in the list does not count as the text "1".
  EXPECT_TRUE(a::IsValid("IGS", {}));
  EXPECT_TRUE(a::IsValid("IGS", Texts({"Teams", "IGS"})));
  EXPECT_FALSE(a::IsValid("igs", Texts({"IGS"})));
  EXPECT_FALSE(a::IsValid("1", {Value(1)}));
}

TEST(DetailGridCodes, RowKeyRoundTrip) {
  // The id holds suppliertype and servicefte as well, and the key is asked for with them, so that
  // their absence from the result shows that RowKey leaves them out.
  const M id{{"receivercountry", Value("KE")},
             {"receiverlegalentity", Value("Bank KE")},
             {"suppliertype", Value("IGS")},
             {"servicefte", Value(2.5)}};
  const std::string key =
      a::RowKey(id, {"receivercountry", "suppliertype", "servicefte", "receiverlegalentity"});
  // Each part is the field, "$$$", the value and the end mark "@@~@@", the last part included.
  // SplitRowKey drops the field names again and makes no empty entry out of the closing mark.
  EXPECT_EQ(key, "receivercountry$$$KE@@~@@receiverlegalentity$$$Bank KE@@~@@");
  EXPECT_EQ(a::SplitRowKey(key), (std::vector<std::string>{"KE", "Bank KE"}));
  // With nothing but left-out fields the key is empty. Records under such a plan all share one
  // row, which the counting test below relies on when it asks for Count("", ...).
  EXPECT_EQ(a::RowKey(id, {"suppliertype", "servicefte"}), "");
  // A value holding "$$$" keeps only its part before it.
  EXPECT_EQ(a::SplitRowKey("a$$$x$$$y@@~@@"), (std::vector<std::string>{"x"}));
  // Values that are no text read as "".
  EXPECT_EQ(a::RowKey(M{{"n", Value(3)}}, {"n"}), "n$$$@@~@@");
}

TEST(DetailGridConditions, KeysOperatorsAndLimits) {
  // A known name is brought to the spelling the records use, and an empty result means refusal.
  // Global_Process_Owner is stored with capitals and is taken only in that spelling, so its
  // lower-case form is among the refused names.
  EXPECT_EQ(a::GridConditionKey("ReceiverCountry"), "receivercountry");
  EXPECT_EQ(a::GridConditionKey("Global_Process_Owner"), "Global_Process_Owner");
  // Besides the misspelled owner these are an operator, a column code that is no field, a dotted
  // path and FMI_Access_Type, a record field that this table does not offer for filtering.
  for (const char* bad : {"$where", "L1", "global_process_owner", "a.b", "FMI_Access_Type"}) {
    EXPECT_EQ(a::GridConditionKey(bad), "") << bad;
  }
  a::GridFilter f;
  // Two terms on the same field, so that the second can be seen to overwrite the first once Logic
  // is set.
  f.Filters = {{"receivercountry", "contains", "a.b"}, {"receivercountry", "eq", "KE"}};
  M match = M::Make();
  EXPECT_FALSE(a::ApplyGridFilter(f, a::GridDialect::Exact, match).matchesNothing);
  EXPECT_TRUE(match.empty()) << "no Logic, no condition";
  f.Logic = "and";
  a::ApplyGridFilter(f, a::GridDialect::Exact, match);
  EXPECT_EQ(match.GetString("receivercountry"), "KE") << "the later condition replaces";
  // A field that GridConditionKey refuses turns the whole filter into one that matches nothing.
  // Dropping the term instead would show more rows than were asked for.
  f.Filters = {{"$where", "eq", "1"}};
  EXPECT_TRUE(a::ApplyGridFilter(f, a::GridDialect::Pattern, match).matchesNothing);
  // 513 characters are too long for a filter value. This is reported through failure, a message,
  // and not through an empty result.
  f.Filters = {{"processname", "eq", std::string(513, 'x')}};
  EXPECT_FALSE(a::ApplyGridFilter(f, a::GridDialect::Pattern, match).failure.empty());

  // The typed text is escaped before it becomes a pattern: "a.b(" turns into "a\.b\(", so the dot
  // stands for a dot only and the open parenthesis cannot make the pattern invalid.
  const Value c = a::GridCondition("contains", "a.b(", a::GridDialect::Pattern);
  // Asserted and not merely expected, since the next lines go through the pointer.
  ASSERT_TRUE(c.AsRegex());
  EXPECT_EQ(c.AsRegex()->pattern, "a\\.b\\(");
  EXPECT_EQ(c.AsRegex()->options, "i");
  EXPECT_EQ(a::GridCondition("startswith", "x", a::GridDialect::Exact).AsRegex()->pattern, "^x");
  EXPECT_EQ(a::GridCondition("endswith", "x", a::GridDialect::Exact).AsRegex()->pattern, "x$");
  // In the Exact dialect "neq" is a plain $ne on the value as typed. The Pattern dialect answers
  // the same operator with a negated, case-blind regex, tested further down.
  EXPECT_EQ(a::GridCondition("neq", "x", a::GridDialect::Exact).ToMap().GetString("$ne"), "x");
  // The default view's "does not contain": the value nowhere, in any case.
  const M notIn = a::GridCondition("doesnotcontain", "A.B", a::GridDialect::Exact).ToMap();
  ASSERT_NE(notIn.Get("$not").AsRegex(), nullptr);
  EXPECT_EQ(notIn.Get("$not").AsRegex()->pattern, "A\\.B");
  EXPECT_EQ(notIn.Get("$not").AsRegex()->options, "i");
  // Were "doesnotcontain" written as $ne, it would shut out only records whose value equals the
  // text and let through those that merely contain it.
  EXPECT_FALSE(notIn.Has("$ne"));
  // The negated operators of the live grid: not the whole value, not the
  // value anywhere; both want at least one character.
  struct Negated {
    const char* op;
    const char* pattern;
  };
  // The anchors are the whole difference: for "A.B" the first pattern shuts out "a.b" but lets
  // "xa.b" pass, the second shuts out both.
  for (const Negated& n : {Negated{"neq", "^A\\.B$"}, Negated{"doesnotcontain", "A\\.B"}}) {
    const M c = a::GridCondition(n.op, "A.B", a::GridDialect::Pattern).ToMap();
    ASSERT_NE(c.Get("$not").AsRegex(), nullptr) << n.op;
    EXPECT_EQ(c.Get("$not").AsRegex()->pattern, n.pattern) << n.op;
    EXPECT_EQ(c.Get("$not").AsRegex()->options, "i") << n.op;
    // In MongoDB $not also takes records that lack the field or hold null there. The $regex beside
    // it needs a text, so those records drop out.
    ASSERT_NE(c.Get("$regex").AsRegex(), nullptr) << n.op;
  }
}

// Sets the row code and the column codes only. A test that needs more changes the request
// afterwards and must call PlanGrid again, since a plan is worked out from the request at the time
// of the call.
a::FilterDetailAnalysis Request(std::string first, std::initializer_list<const char*> second) {
  a::FilterDetailAnalysis r;
  r.Firstfilter = std::move(first);
  r.Secondfilter = Texts(second);
  return r;
}

TEST(DetailGridPlan, ConditionsRowFieldsAndSort) {
  // L1 with a parent-process list keeps the list; BDG replaces a grid term.
  auto r = Request("L1", {"BDG", "L1", "BDG"});
  r.Parentprocessname = Texts({"P"});
  a::GridPlan p = a::PlanGrid(r);
  // L1 brings its own condition on parentprocessname. The list from the request must survive as
  // $in and not be overwritten by it.
  EXPECT_TRUE(p.match.Get("parentprocessname").ToMap().Has("$in"));
  EXPECT_EQ(p.columns.size(), 2u) << "a code given twice is one column";
  r = Request("BDG", {});
  // Both terms name valid fields, yet neither reaches the match as written. The row code BDG sets
  // its own condition on buildingid in place of "B1", and suppliertype is left to CollectGridRow,
  // which tests it against the plan's suppType.
  r.Filter = {{{"buildingid", "eq", "B1"}, {"suppliertype", "eq", "IGS"}}, "and"};
  p = a::PlanGrid(r);
  EXPECT_EQ(p.match.Get("buildingid").ToMap().GetString("$ne"), "NULL");
  EXPECT_FALSE(p.match.Has("suppliertype")) << "supplier types are tested per row";

  // IS: supplier types and the external flag; FMI column pairs.
  r = Request("IS", {"FMI"});
  EXPECT_TRUE(a::LeftFilter(r));
  p = a::PlanGrid(r);
  EXPECT_EQ(p.suppType.size(), 2u);
  EXPECT_EQ(p.match.Get("systemexternalyn").ToMap().Get("$in").AsList()->size(), 2u);
  ASSERT_EQ(p.columns.size(), 1u);
  // The column names the pair list through which its suppliers are counted. GridCounter looks
  // records up there by supplierid, so the field has to be in the group key; without it the
  // grouped records would carry no id to pair.
  EXPECT_EQ(p.columns[0].pairs, a::PairList::AnyFmi);
  EXPECT_NE(std::find(p.groupKey.begin(), p.groupKey.end(), "supplierid"), p.groupKey.end());
  // LeftFilter is true for the row code IS above and false for L1, although both requests have the
  // same column FMI: the row code decides.
  EXPECT_FALSE(a::LeftFilter(Request("L1", {"FMI"})));

  // Sort: "DESC" is -1 in the stage but an ascending column sort; an
  // unknown field takes the default.
  r = Request("L1", {"SLA"});
  r.Defaultfilter = Texts({"Receiver"});
  r.Sort = {M{{"field", Value("SLA")}, {"dir", Value("DESC")}}};
  p = a::PlanGrid(r);
  EXPECT_TRUE(p.sortByColumn);
  // The sort field is addressed under "_id" because the grouped records keep their fields there,
  // as Rec below builds them.
  EXPECT_EQ(p.sortStage.GetInt("_id.SLA"), -1);
  r.Sort = {M{{"field", Value("$x")}, {"dir", Value("desc")}}};
  p = a::PlanGrid(r);
  // The unknown field takes its direction down with it: "desc" was asked for, but the default sort
  // is ascending.
  EXPECT_EQ(p.sortStage.GetInt("_id.receivercountry"), 1);
  // The two fields of the Receiver view come first, then the two of the row code L1. The first of
  // them is also the default sort field.
  EXPECT_EQ(p.rowFields, (std::vector<std::string>{"receivercountry", "receiverlegalentity",
                                                   "parentprocessname", "Global_Process_Owner"}));
  // A column code that is not a text stops the plan with a message.
  r.Secondfilter = {Value(1)};
  EXPECT_FALSE(a::PlanGrid(r).failure.empty());
}

// Builds a record in the form that a $group stage returns: the key fields in a map under "_id",
// with a count beside it. Values are texts only, and a field that is not listed is truly absent,
// not null.
M Rec(std::initializer_list<std::pair<const char*, const char*>> id) {
  M m = M::Make();
  for (const auto& [k, v] : id) m.Set(k, Value(v));
  return M{{"_id", Value(m)}, {"Count", Value(1)}};
}

TEST(DetailGridFold, CollectorKeepsFirstPassingRow) {
  // The supplier types are set on the plan by hand, so the test depends on the collector's own
  // check and not on how PlanGrid derives them.
  a::GridPlan p = a::PlanGrid(Request("TEAM", {}));
  p.suppType = Texts({"Teams"});
  a::GridRows rows;
  // The first A is of type IGS and fails, and it must not reserve a place either. B therefore
  // becomes row 0, the Teams A row 1 and C row 2; the last A has a key already present and adds
  // nothing.
  for (const M& r : {Rec({{"functionname", "A"}, {"suppliertype", "IGS"}}),
                     Rec({{"functionname", "B"}, {"suppliertype", "Teams"}}),
                     Rec({{"functionname", "A"}, {"suppliertype", "Teams"}}),
                     Rec({{"functionname", "C"}, {"suppliertype", "Teams"}}),
                     Rec({{"functionname", "A"}, {"suppliertype", "Teams"}})}) {
    a::CollectGridRow(r, p, rows);
  }
  ASSERT_EQ(rows.order.size(), 3u);
  EXPECT_EQ(rows.byKey.at(rows.order[0]).GetString("functionname"), "B");
  EXPECT_EQ(rows.byKey.at(rows.order[1]).GetString("functionname"), "A");
  EXPECT_EQ(rows.byKey.at(rows.order[1]).GetString("suppliertype"), "Teams");
  EXPECT_TRUE(rows.byKey.at(rows.order[1]).Has("teamcostcentre")) << "absent fields stored as null";
}

TEST(DetailGridFold, CountsNullKeysExternalFlagsAndPairs) {
  // With an empty row code there are no row fields, so every record falls under the key "" and the
  // counts run over all three records.
  a::GridPlan p = a::PlanGrid(Request("", {"L1", "L2", "IS", "ES", "zz"}));
  a::PairLists pairs;
  a::GridCounter c(p, pairs);
  c.Add(Rec({{"parentprocessname", "P"}, {"processname", "NULL"}, {"suppliername", "S1"},
             {"systemshublocation", "H"}, {"supplierid", "1"}, {"systemexternalyn", "N"}}));
  c.Add(Rec({{"parentprocessname", "P"}, {"processname", "Q"}, {"suppliername", "S2"},
             {"systemshublocation", "H"}, {"supplierid", "2"}, {"systemexternalyn", "Y"}}));
  c.Add(Rec({{"parentprocessname", "P2"}, {"processname", "Q"}, {"suppliername", "NULL"},
             {"systemshublocation", "H"}, {"supplierid", "3"}, {"systemexternalyn", "N"}}));
  // L1 sees P twice and P2 once, which makes two distinct values out of three records.
  EXPECT_EQ(c.Count("", "L1"), 2);
  EXPECT_EQ(c.Count("", "L2"), 2) << "NULL processname left out, (P,Q) and (P2,Q) counted";
  // The flag splits the suppliers: the first and third records are "N" and the second is "Y". The
  // third has "NULL" as its suppliername and adds nothing, so each of the two columns counts one.
  EXPECT_EQ(c.Count("", "IS"), 1);
  EXPECT_EQ(c.Count("", "ES"), 1);
  EXPECT_EQ(c.Count("", "zz"), 1) << "a code outside the tables counts 1";

  a::GridPlan f = a::PlanGrid(Request("FMI", {"TPV"}));
  // F1 is listed with two vendors on purpose. If every pair counted, the row would have Vendor A
  // and Vendor B and give 2; with the first match only, F1 and F2 both lead to Vendor A.
  pairs[static_cast<int>(a::PairList::Tpv)] = {{"F1", "Vendor A"}, {"F1", "Vendor B"}, {"F2", "Vendor A"}};
  a::GridCounter fc(f, pairs);
  fc.Add(Rec({{"suppliername", "Fmi"}, {"FMI_Access_Type", "D"}, {"supplierid", "F1"}, {"suppliertype", "FMI"}}));
  fc.Add(Rec({{"suppliername", "Fmi"}, {"FMI_Access_Type", "D"}, {"supplierid", "F2"}, {"suppliertype", "FMI"}}));
  fc.Add(Rec({{"suppliername", "Fmi"}, {"FMI_Access_Type", "D"}, {"supplierid", "F9"}, {"suppliertype", "FMI"}}));
  // The key has to be exactly what RowKey makes of the plan's row fields. Neither supplierid nor
  // suppliertype is part of it, so the three records added above land in this one row.
  const std::string key = "suppliername$$$Fmi@@~@@FMI_Access_Type$$$D@@~@@";
  EXPECT_EQ(fc.Count(key, "TPV"), 1) << "both pair to Vendor A (first match); F9 pairs with nothing";
}

TEST(DetailGridFold, PagingWindows) {
  std::vector<M> rows;
  // "n" is the arrival order and "SLA" runs 0, 1, 2, 0 and so on. The value 2 is thus held by n =
  // 2, 5 and 8, the value 1 by n = 1, 4 and 7.
  for (int i = 0; i < 10; ++i) rows.push_back(M{{"n", Value(std::int64_t{i})}, {"SLA", Value(std::int64_t{i % 3})}});
  a::GridPlan plain = a::PlanGrid(Request("L1", {"SLA"}));
  a::GridPlan bySla = plain;
  // Differs from the plain plan in the sort alone. The fields are set directly so that the
  // direction PageGrid reads is plain here, without the translation from a request's Sort.
  bySla.sortByColumn = true;
  bySla.sortField = "SLA";
  bySla.sortDir = "desc";
  struct Case {
    const a::GridPlan* plan;
    std::int64_t skip, take;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {&plain, 3, 20, {3, 4, 5, 6, 7, 8, 9}},
      {&plain, 0, 0, {}},
      {&plain, 10, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // past the end: whole, database order
      {&bySla, 10, 5, {}},                              // past the end of a column sort: empty
      {&bySla, 0, 4, {2, 5, 8, 1}},                     // SLA 2,2,2 then 1, ties in arrival order
  };
  for (const Case& c : cases) {
    std::vector<M> got = a::PageGrid(*c.plan, rows, c.skip, c.take);
    std::vector<std::int64_t> n;
    for (const M& m : got) n.push_back(m.GetInt("n"));
    EXPECT_EQ(n, c.want) << c.skip << "+" << c.take;
  }
  // A true result means the window is refused: a negative skip, or a skip and take whose sum does
  // not fit 64 bits. The largest take alone is fine with a skip of 0, as the windows of the next
  // test use it.
  EXPECT_TRUE(a::CheckPage(-1, 1));
  EXPECT_TRUE(a::CheckPage(1, std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(a::CheckPage(0, 0));
}

// The page made alone is the page of the whole output: the same rows, fields
// and counts, under each sort and window.
TEST(DetailGridFold, PageMadeAloneIsThePageOfTheWholeOutput) {
  // The fixed seed makes the draws the same on every run. The order of the calls counts too, and
  // it is settled because the elements of a braced list are evaluated from left to right.
  std::mt19937 g(7);
  auto pick = [&g](const char* const* from, int n) { return from[g() % unsigned(n)]; };
  const char* const parents[] = {"P1", "P2", "P3", "P4", "P5", "P6", "P7"};
  const char* const owners[] = {"O1", "O2", "O3"};
  const char* const slas[] = {"S1", "S2", "S3", "S4", "NULL"};
  const char* const buildings[] = {"B1", "B2", "B3", "B4", "B5", "B6"};
  std::vector<M> records;
  for (int i = 0; i < 300; ++i) {
    // Seven parents and three owners allow at most 21 row keys for L1, and 300 draws are plenty to
    // meet them all. The "NULL" among the SLA ids gives the counter values to leave out.
    records.push_back(Rec({{"parentprocessname", pick(parents, 7)}, {"Global_Process_Owner", pick(owners, 3)},
                           {"slaid", pick(slas, 5)}, {"sladescription", "d"}, {"buildingid", pick(buildings, 6)},
                           {"buildingname", "b"}, {"suppliertype", i % 9 ? "IGS" : "Teams"}}));
  }
  struct Sort {
    const char* field;
    const char* dir;
  };
  // No sort at all, two sorts by a counted column in either direction, and one by a field of the
  // row itself.
  const Sort sorts[] = {{"", ""}, {"SLA", "desc"}, {"BDG", "asc"}, {"parentprocessname", "desc"}};
  // Chosen around the 21 rows: 18+10 runs over the end, 21+4 starts exactly at it and 100+5 far
  // behind it. 0+0 is an empty page, and the last window asks for everything with the largest
  // take.
  const std::pair<std::int64_t, std::int64_t> windows[] = {{0, 10}, {5, 3}, {0, 0}, {18, 10}, {21, 4},
                                                           {100, 5}, {0, std::numeric_limits<std::int64_t>::max()}};
  for (const Sort& s : sorts) {
    a::FilterDetailAnalysis r = Request("L1", {"SLA", "BDG"});
    if (*s.field) r.Sort = {M{{"field", Value(s.field)}, {"dir", Value(s.dir)}}};
    const a::GridPlan plan = a::PlanGrid(r);
    a::PairLists pairs;
    a::GridRows rows;
    a::GridCounter counter(plan, pairs);
    for (const M& rec : records) {
      a::CollectGridRow(rec, plan, rows);
      counter.Add(rec);
    }
    // More than 20 means that all 21 possible rows are there. With fewer rows the windows at the
    // end would no longer test what they are meant to.
    ASSERT_GT(rows.order.size(), 20u);
    const std::vector<M> whole = a::GridOutput(plan, rows, counter, false);
    for (const auto& [skip, take] : windows) {
      SCOPED_TRACE(std::string(s.field) + " " + std::to_string(skip) + "+" + std::to_string(take));
      // Paging the finished whole is the reference, while GridOutputPage gets the rows and the
      // counter and makes the page by itself.
      const std::vector<M> want = a::PageGrid(plan, whole, skip, take);
      const std::vector<M> got = a::GridOutputPage(plan, rows, counter, skip, take);
      ASSERT_EQ(got.size(), want.size());
      // The JSON text covers names, values and the order of the fields in one comparison.
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(toolkit::JsonString(Value(got[i])), toolkit::JsonString(Value(want[i])));
    }
  }
}

TEST(DetailGridExport, TablesAndHeader) {
  // One title can stand for several columns: Receiver gives the country column and the legal
  // entity column, Level 1 just one.
  EXPECT_EQ(a::ExportHeader(Texts({"Receiver", "Level 1"})),
            (std::vector<std::string>{"Receiver", "Receiver Legal Entity", "Level 1"}));
  // Asserted first because the next line goes through the result.
  ASSERT_TRUE(a::ExportRowCodeOf("FMI"));
  EXPECT_EQ(a::ExportRowCodeOf("FMI")->fields.back(), "Global_Process_Owner");
}


// ---- combination rows ----

// Raw records drawn from small pools, so that keys repeat: texts, "NULL",
// empty texts, nulls and absent fields; inactive records; supplier ids that
// pair with FMI lists; and two records whose row key texts differ only in
// where the key's end mark falls (one row by the live grid's text keys).
// A copy of a flat record that shares nothing with it.
M Copy(const M& m) {
  // Filled entry by entry into a new map because callers go on to set fields on the result while
  // the source record is still in use in another list.
  M out = M::Make();
  for (const auto& [k, v] : m.entries()) out.Set(k, v);
  return out;
}

std::vector<M> CombinationRecords() {
  const edition::analysis::testing::Pools pools = {
      {"active", {Value("Y"), Value("Y"), Value("Y"), Value("N")}},
      {"receivercountry", {Value("FR"), Value("DE"), Value("NULL")}},
      {"receiverlegalentity", {Value("E1"), Value("E2")}},
      {"suppliercountry", {Value("FR"), Value("US"), Value()}},
      {"supplierlegalentity", {Value("S1"), Value("S2"), Value("")}},
      {"categoryname_", {Value("Markets"), Value("Cards")}},
      {"productfunction", {Value("Eq"), Value("Fx"), Value("NULL")}},
      {"parentprocessname", {Value("P1"), Value("P2"), Value("NULL")}},
      {"processname", {Value("Q1"), Value("Q2"), Value("NULL")}},
      {"servicedescription", {Value("D1"), Value("NULL")}},
      {"Global_Process_Owner", {Value("G1"), Value("G2")}},
      {"suppliertype", {Value("Systems"), Value("FMI_System"), Value("FMI"), Value("FMI_TPS"), Value("IGS"),
                        Value("Teams")}},
      {"supplierid", {Value("I1"), Value("I2"), Value("I3"), Value("NULL")}},
      {"suppliername", {Value("N1"), Value("N2"), Value("NULL")}},
      {"systemshublocation", {Value("H1"), Value("H2"), Value("NULL")}},
      {"hublocationcountry", {Value("C1"), Value("C2")}},
      {"systemexternalyn", {Value("Y"), Value("N"), Value("NULL"), Value()}},
      {"buildingid", {Value("B1"), Value("B2"), Value("NULL")}},
      {"buildingname", {Value("BN1"), Value("BN2")}},
      {"contractid", {Value("K1"), Value("K2"), Value("NULL")}},
      {"contractdescription", {Value("KD1"), Value("KD2")}},
      {"FMI_Access_Type", {Value("A"), Value("B")}},
      {"functionname", {Value("F1"), Value("F2")}},
      {"teamcostcentre", {Value("T1"), Value("T2")}},
      {"servicefte", {Value(0.5), Value(1.0), Value(2.0)}},
      {"iscrefid", {Value("R1"), Value("R2"), Value("NULL")}},
      {"iscdescription", {Value("RD1"), Value("RD2")}},
      {"slaid", {Value("L1"), Value("L2"), Value("NULL"), Value("")}},
      {"sladescription", {Value("LD1"), Value("LD2")}},
  };
  std::vector<M> out = edition::analysis::testing::DrawRecords(pools, 400, 42, 12);
  // Both start from the same drawn record and get the same five values, among them an active flag
  // and a type that let them through. After that they differ only in the two receiver fields.
  M a = Copy(out[7]), b = Copy(out[7]);
  for (M* m : {&a, &b}) {
    for (const auto& [k, v] : std::vector<M::Entry>{{"active", Value("Y")}, {"suppliertype", Value("IGS")},
                                                    {"parentprocessname", Value("P1")}, {"processname", Value("Q1")},
                                                    {"servicedescription", Value("D1")}}) {
      m->Set(k, v);
    }
  }
  // Both keys read
  // "receivercountry$$$x@@~@@receiverlegalentity$$$y@@~@@receiverlegalentity$$$z@@~@@". In one
  // record the middle part belongs to the country, in the other to the legal entity, so code that
  // compares values instead of key texts would make two rows of them.
  a.Set("receivercountry", Value("x@@~@@receiverlegalentity$$$y"));
  a.Set("receiverlegalentity", Value("z"));
  b.Set("receivercountry", Value("x"));
  b.Set("receiverlegalentity", Value("y@@~@@receiverlegalentity$$$z"));
  // These two must stay the last records: WideCombinationRecords takes them off again by cutting
  // two from the end.
  out.push_back(a);
  out.push_back(b);
  return out;
}

a::PairLists CombinationPairs() {
  a::PairLists p;
  // The lists sit at the number of their enum value. I1 appears twice here, so the first match
  // matters, and vendors recur under different ids, so that distinct vendors and distinct ids give
  // different counts. One list also pairs the text "NULL".
  p[static_cast<int>(a::PairList::AnyFmi)] = {{"I1", "V1"}, {"I2", "V2"}, {"I1", "V3"}};
  p[static_cast<int>(a::PairList::Tpv)] = {{"I2", "V1"}};
  p[static_cast<int>(a::PairList::Es)] = {{"I1", "V2"}, {"I3", "V2"}};
  p[static_cast<int>(a::PairList::Is)] = {{"NULL", "V4"}};
  return p;
}

// Whether a record passes a plan's $match (equality with a text, $ne a text,
// $in texts).
bool Passes(const M& rec, const M& match) {
  for (const auto& [field, cond] : match.entries()) {
    const Value* v = rec.Find(field);
    // Stays null both for an absent field and for a value that is not a text. Such a record fails
    // an equality and an $in but passes a $ne, as a missing field does in MongoDB.
    const std::string* t = v ? v->AsString() : nullptr;
    if (const std::string* want = cond.AsString()) {
      if (!t || *t != *want) return false;
      continue;
    }
    const M& op = *cond.AsMap();
    if (const Value* ne = op.Find("$ne")) {
      if (t && *t == *ne->AsString()) return false;
    } else if (const Value* in = op.Find("$in")) {
      bool listed = false;
      for (const Value& x : in->AsList()->items()) listed = listed || (t && *t == *x.AsString());
      if (!listed) return false;
    } else {
      // An operator that this helper does not know fails the test loudly. Otherwise a new kind of
      // condition in a plan would be passed over and the reference groups would be too many.
      ADD_FAILURE() << "condition not handled here on " << field;
    }
  }
  return true;
}

// The records passing match grouped by key in the order the groups are first
// met: {"_id": {the key's fields present}}.
std::vector<M> GroupFirstMet(const std::vector<M>& records, const M& match, const std::vector<std::string>& key) {
  // Groups are told apart by the BSON bytes of their ids, so null and absent differ, and so do the
  // integer 1 and the double 1.0. The id is always filled in key order, which makes equal groups
  // equal in bytes.
  std::set<std::vector<std::uint8_t>> seen;
  std::vector<M> out;
  for (const M& rec : records) {
    if (!Passes(rec, match)) continue;
    M id = M::Make();
    for (const std::string& f : key) {
      if (const Value* v = rec.Find(f)) id.Set(f, *v);
    }
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(toolkit::ToBson(id, bytes));
    // Only the first record of a group adds to the list. This order decides which record a row is
    // made from, so it must be the order of the input.
    if (seen.insert(bytes).second) out.push_back(M{{"_id", Value(id)}});
  }
  return out;
}

// The entry at index k belongs to CombinationNames()[k]; the tests use that to name the
// combination in their traces.
std::vector<std::vector<std::string>> AllCombinations() {
  std::vector<std::vector<std::string>> out;
  for (const std::string& name : a::CombinationNames()) out.push_back(a::CombinationCodes(name));
  return out;
}

// Whether got holds, record by record, the texts, the other values (by
// presence) and the _ids of want, over its first `keys` fields.
::testing::AssertionResult SameRecords(const a::GroupedTexts& want, const a::GroupedTexts& got,
                                       std::size_t keys) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " records, want " << want.size();
  for (std::size_t i = 0; i < want.size(); ++i) {
    for (std::size_t j = 0; j < keys; ++j) {
      const std::string* t = want.Text(i, j);
      const std::string* gt = got.Text(i, j);
      // Presence is compared before the texts are read through the pointers. For other values only
      // presence is checked here; what they hold is covered by the bytes of the _id below.
      if (bool(t) != bool(gt) || (t && *t != *gt) || bool(want.Other(i, j)) != bool(got.Other(i, j)))
        return ::testing::AssertionFailure() << "record " << i << ", field " << j;
    }
    std::vector<std::uint8_t> w, g;
    // ToBson gives something true on failure, so an _id that cannot be written also counts as a
    // difference.
    if (toolkit::ToBson(want.Id(i), w) || toolkit::ToBson(got.Id(i), g) || g != w)
      return ::testing::AssertionFailure() << "the _id of record " << i;
  }
  return ::testing::AssertionSuccess();
}

// The records of CombinationRecords but the two whose key texts read alike,
// with up to 1,000 texts per field instead of a few: the row keys of the wider
// combinations then take more distinct texts together than one 64-bit word
// numbers.
std::vector<M> WideCombinationRecords() {
  std::vector<M> out = CombinationRecords();
  // Drops the two hand-made records that CombinationRecords put at the end.
  out.resize(out.size() - 2);
  // A linear generator that wraps at 64 bits, which is well defined for unsigned numbers. The draw
  // below uses the high bits because the low ones of such a generator repeat after few steps.
  std::uint64_t state = 7;
  for (M& r : out) {
    // Loops over a copy of the entries, since Set changes the record meanwhile.
    for (const auto& [k, v] : std::vector<M::Entry>(r.entries())) {
      const std::string* t = v.AsString();
      // Texts that conditions look for must stay as they are, and so must "NULL" and the empty
      // text. Supplier ids are widened, so "I1" becomes something like "I1-417" and finds no pair
      // any more; apart from the "NULL" entry, the pair lists are exercised by the narrow records.
      if (!t || k == "active" || k == "suppliertype" || k == "systemexternalyn" || *t == "NULL" || t->empty())
        continue;
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      r.Set(k, Value(*t + "-" + std::to_string((state >> 33) % 1000)));
    }
  }
  return out;
}

// Whether some combination's row key (its row fields but "servicefte" and
// "suppliertype", which the key leaves out) takes more distinct texts
// together over grouped than 2^64.
bool KeyWiderThanAWord(const std::vector<M>& grouped, const std::vector<std::vector<std::string>>& combinations,
                       const std::string& rowCode) {
  for (const auto& codes : combinations) {
    // Kept as a floating number because the product is meant to pass what 64 bits hold. Six fields
    // of 1,000 texts give 10^18 and still fit, seven give 10^21 and do not; the limit is about 1.8
    // * 10^19.
    long double product = 1;
    for (const std::string& f : a::PlanCombination(rowCode, codes).rowFields) {
      if (f == "servicefte" || f == "suppliertype") continue;
      std::set<std::string> seen;
      for (const M& g : grouped) seen.insert(toolkit::ToString(g.Get("_id").ToMap().Get(f)));
      product *= static_cast<long double>(seen.size());
    }
    if (product > 18446744073709551615.0L) return true;
  }
  return false;
}

TEST(DetailGridCombinations, RowsAndCountsAreTheLiveGridsOverTheGroupedRecords) {
  const a::PairLists pairs = CombinationPairs();
  const std::vector<std::vector<std::string>> combinations = AllCombinations();
  const std::vector<std::string>& codes = a::ColumnCodes();
  // A few texts per field, and so many that a row key does not fit one word.
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    const std::vector<M> records = wide ? WideCombinationRecords() : CombinationRecords();
    bool markMerged = false, widerThanAWord = false;
    for (const std::string& rowCode : codes) {
      // Planned with all view codes at once, so its group key serves every combination of this row
      // code. The plans per combination below then read the same grouped records.
      const a::GridPlan base = a::PlanCombination(rowCode, a::ViewCodes());
      const std::vector<M> grouped = GroupFirstMet(records, base.match, base.groupKey);
      const std::vector<a::CombinationRows> got = a::CombinationRowsOf(rowCode, combinations, grouped, pairs);
      widerThanAWord = widerThanAWord || KeyWiderThanAWord(grouped, combinations, rowCode);
      ASSERT_EQ(got.size(), combinations.size());
      for (std::size_t k = 0; k < combinations.size(); ++k) {
        SCOPED_TRACE(rowCode + " " + a::CombinationNames()[k]);
        // The reference: the ordinary grid run over the same groups, one combination at a time.
        const a::GridPlan plan = a::PlanCombination(rowCode, combinations[k]);
        a::GridRows rows;
        a::GridCounter counter(plan, pairs);
        for (const M& g : grouped) {
          a::CollectGridRow(g, plan, rows);
          counter.Add(g);
        }
        ASSERT_EQ(got[k].first.size(), rows.order.size());
        for (std::size_t r = 0; r < rows.order.size(); ++r) {
          // "first" holds, for each row, the index in grouped of the record that the row is taken
          // from.
          const M id = grouped[got[k].first[r]].Get("_id").ToMap();
          ASSERT_EQ(a::RowKey(id, plan.rowFields), rows.order[r]) << r;
          // Goes over all row fields, including servicefte and suppliertype, which are not in the
          // key. Two records with the same key can differ there, so this shows that the same
          // record was picked.
          for (const std::string& f : plan.rowFields) {
            EXPECT_EQ(toolkit::ToString(id.Get(f)), toolkit::ToString(rows.byKey.at(rows.order[r]).Get(f))) << f;
          }
          if (rows.order[r].find("x@@~@@receiverlegalentity$$$y@@~@@") != std::string::npos) markMerged = true;
        }
        ASSERT_EQ(got[k].counts.size(), codes.size());
        for (std::size_t c = 0; c < codes.size(); ++c) {
          ASSERT_EQ(got[k].counts[c].size(), rows.order.size()) << codes[c];
          for (std::size_t r = 0; r < rows.order.size(); ++r) {
            // Counts are laid out by column code first and by row second.
            EXPECT_EQ(got[k].counts[c][r], counter.Count(rows.order[r], codes[c])) << codes[c] << " row " << r;
          }
        }
        // Rebuilds the expected field order: the fields of the views in turn, then those of the
        // row code. A field selected before keeps its place.
        M selected = M::Make();
        for (const std::string& v : combinations[k]) a::SelectField(v, selected);
        a::SelectField(rowCode, selected);
        const std::vector<std::string> fields = selected.Keys();
        EXPECT_EQ(got[k].fields, fields);
        ASSERT_EQ(got[k].inRow.size(), fields.size());
        for (std::size_t j = 0; j < fields.size(); ++j) {
          EXPECT_EQ(got[k].inRow[j],
                    std::find(plan.rowFields.begin(), plan.rowFields.end(), fields[j]) != plan.rowFields.end());
        }
      }
    }
    // Guards the test data itself. The narrow run must really meet the merged keys and the wide
    // run a key beyond one word, or the comparisons above would pass without touching those cases.
    EXPECT_EQ(markMerged, !wide) << "the records whose key texts read alike reach a row";
    EXPECT_EQ(widerThanAWord, wide);
  }
}

TEST(DetailGridCombinations, OneSharedGroupingGivesEveryRowCodeItsOwnRows) {
  const std::optional<a::CombinationSharing> sharing = a::ShareCombinationGrouping();
  ASSERT_TRUE(sharing);
  for (const std::string& rowCode : a::ColumnCodes()) {
    // The shared groups must be at least as fine as those of each row code; a field missing here
    // could not be told apart afterwards.
    for (const std::string& f : a::CombinationGroupKey(rowCode)) {
      EXPECT_NE(std::find(sharing->groupKey.begin(), sharing->groupKey.end(), f), sharing->groupKey.end()) << f;
    }
    const a::GridPlan plan = a::PlanCombination(rowCode, a::ViewCodes());
    for (const auto& [field, cond] : plan.match.entries()) {
      // A condition that the shared match does not apply has to be decided later on the groups.
      // Its field must therefore be in the group key, and also among the fields required to hold
      // only texts.
      if (sharing->match.Has(field)) continue;
      EXPECT_NE(std::find(sharing->groupKey.begin(), sharing->groupKey.end(), field), sharing->groupKey.end()) << field;
      EXPECT_NE(std::find(sharing->texts.begin(), sharing->texts.end(), field), sharing->texts.end()) << field;
    }
  }
  EXPECT_TRUE(sharing->match.Has("active"));
  EXPECT_EQ(sharing->own.at("IS").size(), 2u) << "presence and external flag";

  const std::vector<M> records = CombinationRecords();
  const a::PairLists pairs = CombinationPairs();
  const std::vector<std::vector<std::string>> combinations = AllCombinations();
  const std::vector<M> shared = GroupFirstMet(records, sharing->match, sharing->groupKey);
  a::CombinationFold fold(shared, pairs);
  // Comes before Rows is called with the sharing: the row codes' own conditions can be decided on
  // the groups only if these fields hold texts or nothing.
  ASSERT_TRUE(fold.OnlyTexts(sharing->texts));
  for (const std::string& rowCode : a::ColumnCodes()) {
    const a::GridPlan base = a::PlanCombination(rowCode, a::ViewCodes());
    const std::vector<M> own = GroupFirstMet(records, base.match, base.groupKey);
    const std::vector<a::CombinationRows> want = a::CombinationRowsOf(rowCode, combinations, own, pairs);
    // Passing the sharing makes the fold apply this row code's own conditions, which the separate
    // grouping above had already applied while matching.
    const std::vector<a::CombinationRows> got = fold.Rows(rowCode, combinations, &*sharing);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      SCOPED_TRACE(rowCode + " " + a::CombinationNames()[k]);
      EXPECT_EQ(got[k].fields, want[k].fields);
      EXPECT_EQ(got[k].inRow, want[k].inRow);
      EXPECT_EQ(got[k].counts, want[k].counts);
      ASSERT_EQ(got[k].first.size(), want[k].first.size());
      // The indexes in "first" point into different lists, the shared groups on one side and the
      // row code's own groups on the other. They cannot be compared, so the values behind them
      // are.
      for (std::size_t r = 0; r < want[k].first.size(); ++r) {
        // Each row shown by the same values.
        const M g = shared[got[k].first[r]].Get("_id").ToMap(), w = own[want[k].first[r]].Get("_id").ToMap();
        for (const std::string& f : want[k].fields) {
          const Value* gv = g.Find(f);
          const Value* wv = w.Find(f);
          ASSERT_EQ(gv == nullptr, wv == nullptr) << f << " row " << r;
          if (gv) {
            EXPECT_EQ(toolkit::ToString(*gv), toolkit::ToString(*wv)) << f << " row " << r;
          }
        }
      }
    }
  }

  // A field the counts read holding a number: the groups cannot stand in.
  std::vector<M> numbered = records;
  // Copied before the change so that the number does not reach the record in the other list. The
  // record also has to pass the shared match, or no group would hold the number.
  numbered[3] = Copy(numbered[3]);
  numbered[3].Set("supplierid", Value(std::int64_t{7}));
  const std::vector<M> numberedGroups = GroupFirstMet(numbered, sharing->match, sharing->groupKey);
  EXPECT_FALSE(a::CombinationFold(numberedGroups, pairs).OnlyTexts(sharing->texts));
}


TEST(DetailGridCombinations, GroupsHeldAsNumbersFoldAsTheirMapsDo) {
  const std::optional<a::CombinationSharing> sharing = a::ShareCombinationGrouping();
  ASSERT_TRUE(sharing);
  // Numbers where the counts read texts (the supplier ids) and where only
  // the documents show them (the building names), beside texts and nulls.
  std::vector<M> numbered = CombinationRecords();
  // Every fourth record gets a number: at 0, 8, 16 in supplierid, at 4, 12, 20 in buildingname.
  // Index 0 gets 2.5, index 4 gets 4, index 8 gets 3 and index 12 gets 2.5, so both integers and
  // doubles occur in both fields.
  for (std::size_t i = 0; i < numbered.size(); i += 4) {
    numbered[i] = Copy(numbered[i]);
    numbered[i].Set(i % 8 ? "buildingname" : "supplierid", i % 3 ? Value(std::int64_t(i % 5)) : Value(2.5));
  }
  struct Case {
    const char* name;
    std::vector<M> records;
    bool onlyTexts;
  };
  const Case cases[] = {
      {"texts and nulls", CombinationRecords(), true},
      {"numbers", numbered, false},
  };
  const a::PairLists pairs = CombinationPairs();
  const std::vector<std::vector<std::string>> combinations = AllCombinations();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<M> shared = GroupFirstMet(c.records, sharing->match, sharing->groupKey);
    // The same groups go in twice, once as maps and once as BSON bytes.
    a::GroupedTexts texts(sharing->groupKey), fromBson(sharing->groupKey);
    for (const M& g : shared) {
      ASSERT_TRUE(texts.Add(g)) << toolkit::JsonString(Value(g));
      std::vector<std::uint8_t> bytes;
      ASSERT_FALSE(toolkit::ToBson(g, bytes));
      ASSERT_TRUE(fromBson.AddBson(bytes.data(), bytes.size())) << toolkit::JsonString(Value(g));
    }
    ASSERT_EQ(texts.size(), shared.size());
    ASSERT_EQ(fromBson.size(), shared.size());
    // Read from BSON, every record holds the same numbers' texts and values.
    ASSERT_TRUE(SameRecords(texts, fromBson, sharing->groupKey.size()));
    // Each record reads back as its map, byte for byte.
    for (std::size_t i = 0; i < shared.size(); ++i) {
      std::vector<std::uint8_t> want, got;
      ASSERT_FALSE(toolkit::ToBson(shared[i].Get("_id").ToMap(), want));
      ASSERT_FALSE(toolkit::ToBson(texts.Id(i), got));
      ASSERT_EQ(got, want) << i;
    }
    a::CombinationFold byMaps(shared, pairs), byTexts(texts, pairs);
    ASSERT_EQ(byTexts.OnlyTexts(sharing->texts), c.onlyTexts);
    ASSERT_EQ(byMaps.OnlyTexts(sharing->texts), c.onlyTexts);
    // Asks about fields that hold no numbers in either case. A name that is no group field does
    // not turn the answer to false.
    EXPECT_TRUE(byTexts.OnlyTexts({"receivercountry", "nofield"}));
    for (const std::string& rowCode : a::ColumnCodes()) {
      // With the shared grouping's own conditions where it may stand in; the
      // records as they are (numbers read as texts) in any case.
      for (const a::CombinationSharing* with : {c.onlyTexts ? &*sharing : nullptr, (const a::CombinationSharing*)nullptr}) {
        const std::vector<a::CombinationRows> want = byMaps.Rows(rowCode, combinations, with);
        const std::vector<a::CombinationRows> got = byTexts.Rows(rowCode, combinations, with);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
          SCOPED_TRACE(rowCode + " " + a::CombinationNames()[k] + (with ? " shared" : " as they are"));
          EXPECT_EQ(got[k].fields, want[k].fields);
          EXPECT_EQ(got[k].inRow, want[k].inRow);
          // Here the indexes can be compared directly, as both folds were made from the same
          // groups in the same order.
          EXPECT_EQ(got[k].first, want[k].first);
          EXPECT_EQ(got[k].counts, want[k].counts);
        }
      }
    }
  }
}

TEST(DetailGridCombinations, GroupsHeldAsNumbersTakeRecordsOfTheirFieldsOnly) {
  struct Case {
    const char* name;
    M record;
    bool taken;
  };
  const Case cases[] = {
      {"texts", M{{"_id", Value(M{{"a", Value("x")}, {"b", Value("y")}})}}, true},
      {"a null and a field left out", M{{"_id", Value(M{{"b", Value()}})}}, true},
      {"fields in another order", M{{"_id", Value(M{{"b", Value("y")}, {"a", Value("x")}})}}, true},
      {"a number", M{{"_id", Value(M{{"a", Value("x")}, {"b", Value(std::int64_t{1})}})}}, true},
      {"the same number as a double", M{{"_id", Value(M{{"a", Value("x")}, {"b", Value(1.0)}})}}, true},
      {"a map", M{{"_id", Value(M{{"a", Value(M{{"c", Value("x")}})}})}}, true},
      {"a field not listed", M{{"_id", Value(M{{"a", Value("x")}, {"c", Value("z")}})}}, false},
      {"no _id map", M{{"_id", Value("x")}}, false},
      {"no _id", M{{"a", Value("x")}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a::GroupedTexts texts({"a", "b"});
    // A first record with the integer 1 in "b" is already there. The case with 1.0 then shows that
    // an equal number of another kind is not merged with it.
    ASSERT_TRUE(texts.Add(M{{"_id", Value(M{{"a", Value("x")}, {"b", Value(std::int64_t{1})}})}}));
    EXPECT_EQ(texts.Add(c.record), c.taken);
    // A refused record must leave nothing behind, not even a half-filled entry.
    ASSERT_EQ(texts.size(), c.taken ? 2u : 1u);
    // The first record is as it was, whatever the second did.
    EXPECT_EQ(*texts.Text(0, 0), "x");
    ASSERT_TRUE(texts.Other(0, 1));
    EXPECT_EQ(texts.Other(0, 1)->kind(), toolkit::Kind::Int64);
    if (!c.taken) continue;
    const M want = c.record.Get("_id").ToMap();
    for (std::size_t j = 0; j < 2; ++j) {
      const Value* v = want.Find(texts.fields()[j]);
      const std::string* t = texts.Text(1, j);
      const Value* o = texts.Other(1, j);
      // Null and absent look alike through Text and Other: neither gives anything. Only the _id
      // read back by Id keeps them apart.
      if (!v || v->IsNil()) {
        EXPECT_FALSE(t || o) << j;
      } else if (v->AsString()) {
        ASSERT_TRUE(t) << j;
        EXPECT_EQ(*t, *v->AsString());
        EXPECT_FALSE(o);
      } else {
        ASSERT_TRUE(o) << j;
        EXPECT_FALSE(t);
        std::vector<std::uint8_t> wb, gb;
        ASSERT_FALSE(toolkit::ToBson(M{{"v", *v}}, wb));
        ASSERT_FALSE(toolkit::ToBson(M{{"v", *o}}, gb));
        EXPECT_EQ(gb, wb) << "kept as it was, 1 and 1.0 apart";
      }
    }
  }
}

// A record in BSON form is taken as its map is (the map FromBson reads from
// the same bytes), whether the bytes are read in place or through the map.
TEST(DetailGridCombinations, GroupsHeldAsNumbersTakeBsonAsTheMapItReadsAs) {
  namespace w = toolkit::bsonw;
  using Bytes = std::vector<std::uint8_t>;
  // Uses EXPECT because gtest's ASSERT returns from the function without a value, which a lambda
  // that gives back bytes does not allow.
  auto bson = [](const M& m) {
    Bytes b;
    EXPECT_FALSE(toolkit::ToBson(m, b));
    return b;
  };
  // {"_id": {<first>: "x", <second>: <text>}} written as given, keys
  // repeated or not.
  auto idOfTwo = [](const char* first, const char* second, const char* text) {
    Bytes b;
    const std::size_t at = w::BeginDoc(b);
    const std::size_t id = w::BeginSubDoc(b, "_id");
    w::PutString(b, first, "x");
    w::PutString(b, second, text);
    w::EndDoc(b, id);
    w::EndDoc(b, at);
    return b;
  };
  Bytes twoIds;  // "_id" twice at the top
  {
    // The two _id maps hold different fields, "a" and "b", so the comparison shows whether both
    // routes settle on the same one.
    const std::size_t at = w::BeginDoc(twoIds);
    std::size_t id = w::BeginSubDoc(twoIds, "_id");
    w::PutString(twoIds, "a", "x");
    w::EndDoc(twoIds, id);
    id = w::BeginSubDoc(twoIds, "_id");
    w::PutString(twoIds, "b", "w");
    w::EndDoc(twoIds, id);
    w::EndDoc(twoIds, at);
  }
  Bytes truncated = bson(M{{"_id", Value(M{{"a", Value("x")}})}});
  // The last three bytes are the zero that ends "x" and the end marks of the two documents. The
  // length at the front then promises more than is there.
  truncated.resize(truncated.size() - 3);
  struct Case {
    const char* name;
    Bytes record;
  };
  const Case cases[] = {
      {"texts", bson(M{{"_id", Value(M{{"a", Value("x")}, {"b", Value("y")}})}})},
      {"a null and a field left out", bson(M{{"_id", Value(M{{"b", Value()}})}})},
      {"fields in another order", bson(M{{"_id", Value(M{{"b", Value("y")}, {"a", Value("x")}})}})},
      {"a number", bson(M{{"_id", Value(M{{"a", Value("x")}, {"b", Value(std::int64_t{1})}})}})},
      {"the same number as a double", bson(M{{"_id", Value(M{{"a", Value("x")}, {"b", Value(1.0)}})}})},
      {"a small number", bson(M{{"_id", Value(M{{"b", Value(std::int32_t{1})}})}})},
      {"a map", bson(M{{"_id", Value(M{{"a", Value(M{{"c", Value("x")}})}})}})},
      {"a list", bson(M{{"_id", Value(M{{"a", Value(List{Value("x")})}})}})},
      {"an empty _id", bson(M{{"_id", Value(M::Make())}})},
      {"other fields beside _id", bson(M{{"n", Value(3)}, {"_id", Value(M{{"a", Value("y")}})}, {"m", Value("z")}})},
      {"a field not listed", bson(M{{"_id", Value(M{{"a", Value("x")}, {"c", Value("z")}})}})},
      {"no _id map", bson(M{{"_id", Value("x")}})},
      {"no _id", bson(M{{"a", Value("x")}})},
      {"a key twice in _id", idOfTwo("a", "a", "w")},
      {"a key twice, the other key", idOfTwo("b", "b", "w")},
      {"two keys, not repeated", idOfTwo("a", "b", "w")},
      {"_id twice", twoIds},
      {"cut short", truncated},
  };
  const Bytes first = bson(M{{"_id", Value(M{{"a", Value("x")}, {"b", Value(std::int64_t{1})}})}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a::GroupedTexts byMap({"a", "b"}), byBson({"a", "b"});
    ASSERT_TRUE(byMap.AddBson(first.data(), first.size()));
    ASSERT_TRUE(byBson.AddBson(first.data(), first.size()));
    M read;
    const bool readable = !toolkit::FromBson(c.record.data(), c.record.size(), read);
    // The expected answer is not written in the cases but taken from the map route. If the bytes
    // cannot be read, Add is not reached and the record counts as refused.
    const bool taken = readable && byMap.Add(read);
    EXPECT_EQ(byBson.AddBson(c.record.data(), c.record.size()), taken);
    // Compared after refusals too: both must still hold just the first record.
    ASSERT_EQ(byBson.size(), byMap.size());
    EXPECT_TRUE(SameRecords(byMap, byBson, 2));
    // The answers must agree also when a record was refused after part of it had been read; a
    // number seen there must not linger in one of the two.
    EXPECT_EQ(byBson.OnlyTexts({"a"}), byMap.OnlyTexts({"a"}));
    EXPECT_EQ(byBson.OnlyTexts({"b"}), byMap.OnlyTexts({"b"}));
  }
}


// Records whose _id holds, at random, texts (some repeated), nulls, missing
// fields, numbers of each kind, dates and truth values, and now and then
// something read one by one (a map, a field not listed, bytes that do not
// stand for their map, no _id map at all).
std::vector<std::vector<std::uint8_t>> MixedGroupedRecords(std::mt19937& gen, std::size_t n, bool withRefused) {
  std::vector<std::vector<std::uint8_t>> out;
  const std::vector<std::string> texts = {"", "x", "y", "a longer text", "z"};
  for (std::size_t i = 0; i < n; ++i) {
    M id = M::Make();
    for (const char* f : {"a", "b", "c"}) {
      // Nine equal chances: one for a missing field, one for null, one each for a 64-bit integer,
      // a double, a small integer and a truth value, and the remaining three for a text.
      switch (gen() % 9) {
        case 0: break;  // missing
        case 1: id.Set(f, Value()); break;
        case 2: id.Set(f, Value(std::int64_t(gen() % 3))); break;
        case 3: id.Set(f, Value(double(gen() % 3))); break;
        case 4: id.Set(f, Value(int(gen() % 3))); break;
        case 5: id.Set(f, Value(gen() % 2 == 0)); break;
        default: id.Set(f, Value(texts[gen() % texts.size()])); break;
      }
    }
    std::vector<std::uint8_t> b;
    // Drawn for every record, whether or not refused ones are wanted. One in 200 gets a map under
    // "a", which is still taken; two more in 200 can become records that are refused, about 30
    // among 3,000.
    const unsigned odd = gen() % 200;
    if (odd == 0) {
      id.Set("a", Value(M{{"m", Value("x")}}));
    } else if (odd == 1 && withRefused) {
      id.Set("d", Value("not listed"));
    } else if (odd == 2 && withRefused) {
      EXPECT_FALSE(toolkit::ToBson(M{{"_id", Value("no map")}}, b));
      out.push_back(b);
      continue;
    }
    // The field "n" beside _id differs in every record and must simply be passed over.
    EXPECT_FALSE(toolkit::ToBson(M{{"_id", Value(id)}, {"n", Value(std::int64_t(i))}}, b));
    out.push_back(b);
  }
  return out;
}

TEST(DetailGridCombinations, RecordsReadTogetherAreTheRecordsReadOneByOne) {
  // One generator serves all cases in turn, so changing the size of one case changes the records
  // of those after it.
  std::mt19937 gen(7);
  struct Case {
    const char* name;
    std::size_t n;
    bool withRefused;
    unsigned threads;
  };
  for (const Case& c : {Case{"few, one thread", 40, false, 1}, Case{"many, four threads", 3000, false, 4},
                        Case{"many, eight threads", 5000, false, 8},
                        Case{"with refused records", 3000, true, 4}}) {
    SCOPED_TRACE(c.name);
    const std::vector<std::vector<std::uint8_t>> records = MixedGroupedRecords(gen, c.n, c.withRefused);
    a::GroupedTexts one({"a", "b", "c"}), all({"a", "b", "c"});
    bool oneTaken = true;
    for (const auto& r : records) {
      if (!one.AddBson(r.data(), r.size())) {
        oneTaken = false;
        break;
      }
    }
    // In parts of different sizes, as a reader hands them over.
    bool allTaken = true;
    // The parts grow as 1, 4, 13, 40, 121; "at" moves on by the old size before the new one is
    // worked out. Later calls thus meet texts that earlier ones have already numbered, and both
    // tiny and large parts are read.
    for (std::size_t at = 0, part = 1; allTaken && at < records.size(); at += part, part = part * 3 + 1) {
      std::vector<toolkit::BsonRef> refs;
      // The references point into the bytes held by records, which stays unchanged until the
      // comparisons are done.
      for (std::size_t i = at; i < std::min(records.size(), at + part); ++i)
        refs.push_back(toolkit::BsonRef{records[i].data(), records[i].size()});
      allTaken = all.AddBsonAll(refs, c.threads);
    }
    EXPECT_EQ(allTaken, oneTaken);
    // Without this, a case in which both routes wrongly refused a record would pass as agreement.
    if (!c.withRefused) {
      EXPECT_TRUE(allTaken);
    }
    if (!oneTaken) continue;  // refused: the caller lets the records go
    ASSERT_EQ(all.size(), one.size());
    // One map per field, from a text to the address at which it was first seen. Threads that each
    // kept their own copy of a text would show here as two addresses.
    std::map<std::string, const std::string*> placeOf[3];
    for (std::size_t i = 0; i < one.size(); ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        const std::string* t = one.Text(i, j);
        const std::string* gt = all.Text(i, j);
        ASSERT_EQ(bool(t), bool(gt)) << i << " " << j;
        if (t) {
          EXPECT_EQ(*gt, *t);
          // A text is numbered once: every record holding it points at one place.
          auto [at, fresh] = placeOf[j].emplace(*gt, gt);
          EXPECT_TRUE(fresh || at->second == gt) << i << " " << j;
        }
        const Value* o = one.Other(i, j);
        const Value* go = all.Other(i, j);
        ASSERT_EQ(bool(o), bool(go)) << i << " " << j;
        if (o) {
          // Compared as bytes so that the kind of a number counts as well as its value.
          std::vector<std::uint8_t> wb, gb;
          ASSERT_FALSE(toolkit::ToBson(M{{"v", *o}}, wb));
          ASSERT_FALSE(toolkit::ToBson(M{{"v", *go}}, gb));
          EXPECT_EQ(gb, wb) << i << " " << j;
        }
      }
      std::vector<std::uint8_t> w, g;
      ASSERT_FALSE(toolkit::ToBson(one.Id(i), w));
      ASSERT_FALSE(toolkit::ToBson(all.Id(i), g));
      ASSERT_EQ(g, w) << "the _id of record " << i;
    }
    for (const char* f : {"a", "b", "c"}) EXPECT_EQ(all.OnlyTexts({f}), one.OnlyTexts({f}));
  }
}

}  // namespace
