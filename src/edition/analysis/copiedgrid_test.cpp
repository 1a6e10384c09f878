/*
 * Checks the widget page's grid rules in four parts: the plan built from a request, the page
 * range, the counting over grouped records and the code tables. The plan cases start from a
 * FilterDetailAnalysis and compare most conditions as JSON text. The counting cases skip the
 * planner: they fill a CopiedGridPlan by hand, pass records shaped like database groups to
 * CopiedGridAnswer and read the rows back from its Records list.
 */
#include "edition/analysis/copiedgrid.h"

#include <gtest/gtest.h>

#include <limits>

#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace edition::analysis {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

std::string J(const Value& v) { return toolkit::JsonString(v); }

TEST(CopiedGridPlan, MatchRowFieldsAndAddedTypes) {
  FilterDetailAnalysis only;
  only.Suppliertype = {Value("IGS")};
  EXPECT_EQ(J(Value(PlanCopiedGrid(only).match)), R"({"active":"Y","suppliertype":{"$in":["IGS"]}})");

  FilterDetailAnalysis is;
  is.Suppliertype = {Value("IGS")};
  is.Firstfilter = "IS";
  const CopiedGridPlan p = PlanCopiedGrid(is);
  EXPECT_EQ(J(p.match.Get("suppliertype")), R"({"$in":["IGS","Systems"]})");
  EXPECT_EQ(J(p.match.Get("systemexternalyn")), R"({"$in":["NULL","N"]})");
  // The added Systems type goes into the match alone; requestTypes still holds what the request
  // sent.
  EXPECT_EQ(J(Value(List(p.requestTypes))), R"(["IGS"])");

  FilterDetailAnalysis es;
  // The number 3 names no view and adds nothing. supplierlegalentity then appears twice below,
  // once from the Supplier view and once from the ES row code.
  es.Defaultfilter = {Value("Supplier"), Value(3)};
  es.Firstfilter = "ES";
  es.Secondfilter = {Value("ES"), Value("XX")};
  const CopiedGridPlan q = PlanCopiedGrid(es);
  EXPECT_EQ(q.rowFields, (std::vector<std::string>{"suppliercountry", "supplierlegalentity", "supplierlegalentity",
                                                   "suppliername", "systemshublocation"}));
  EXPECT_TRUE(q.groupId.Has("systemexternalyn"));
  EXPECT_TRUE(q.groupId.Has("supplierid"));
  ASSERT_EQ(q.columns.size(), 2u);
  // XX is no column code, yet its column stays in the plan with nothing to count.
  EXPECT_TRUE(q.columns[1].fields.empty());
  // No Sort was sent, so the order falls back to the receiver country, ascending.
  EXPECT_EQ(J(Value(q.sort)), R"({"_id.receivercountry":1})");

  // A grid condition on the country replaces the list; the supplier types
  // replace a condition on the type.
  FilterDetailAnalysis g;
  g.ReceiverCountry = {Value("A")};
  g.Firstfilter = "TPV";
  g.Filter.Logic = "and";
  // The third condition has an empty value, so it is ignored and the unknown name Country does not
  // set matchesNothing.
  g.Filter.Filters = {{"ReceiverCountry", "eq", "B"}, {"suppliertype", "eq", "IGS"}, {"Country", "eq", ""}};
  const CopiedGridPlan r = PlanCopiedGrid(g);
  EXPECT_EQ(J(r.match.Get("receivercountry")), R"("B")");
  EXPECT_EQ(J(r.match.Get("suppliertype")), R"({"$in":["FMI_TPS"]})");
  EXPECT_FALSE(r.matchesNothing);

  FilterDetailAnalysis s;
  s.Sort = {M{{"field", Value("ReceiverLegalEntity")}, {"dir", Value("desc")}}};
  EXPECT_EQ(J(Value(PlanCopiedGrid(s).sort)), R"({"_id.receiverlegalentity":-1})");
  // A column code is no group field the database could order by, so the sort stays empty.
  s.Sort = {M{{"field", Value("L1")}}};
  EXPECT_TRUE(PlanCopiedGrid(s).sort.empty());
  s.Sort = {M{{"field", Value("x")}, {"dir", Value(1)}}};
  EXPECT_FALSE(PlanCopiedGrid(s).failure.empty());
}

TEST(CopiedGridPlan, PageRange) {
  struct Case {
    std::size_t n;
    std::int64_t skip, take;
    std::size_t from, to;
  };
  // Adding this take to a skip of 24 would overflow; the expected end is simply the row count, 25.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // A case reads n, skip, take, from, to. A skip at or past the end gives all 25 rows, while take
  // 0 gives an empty range; -5 and -1 count as 0.
  const Case cases[] = {{25, 20, 10, 20, 25}, {25, 30, 10, 0, 25}, {25, 25, 1, 0, 25}, {25, 0, 0, 0, 0},
                        {25, 3, 4, 3, 7},     {25, -5, 2, 0, 2},   {25, 2, -1, 2, 2},  {25, 24, big, 24, 25},
                        {0, 0, 10, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(CopiedPageRange(c.n, c.skip, c.take), std::make_pair(c.from, c.to))
        << c.n << " " << c.skip << " " << c.take;
  }
}

// Builds one grouped record: the group fields under _id and a Count beside them.
M Rec(std::initializer_list<std::pair<const char*, Value>> id) {
  M m = M::Make();
  for (const auto& [k, v] : id) m.Set(k, v);
  return M{{"_id", Value(m)}, {"Count", Value(std::int64_t{1})}};
}

TEST(CopiedGridCounter, PerColumnCheckSetNullRulesAndRowText) {
  // TPV and TEAM count the same field, so S1 must show up under both. ZZ has no fields and counts
  // 0.
  CopiedGridPlan p;
  p.rowFields = {"receivercountry"};
  p.columns = {{"TPV", {"supplierid"}}, {"TEAM", {"supplierid"}}, {"MSA", {"iscrefid"}},
               {"L1", {"parentprocessname"}}, {"ZZ", {}}};
  const std::vector<M> recs = {
      Rec({{"suppliertype", Value("FMI_TPS")}, {"receivercountry", Value("A$$$x@@~@@y")}, {"supplierid", Value("S1")},
           {"iscrefid", Value("NULL")}, {"parentprocessname", Value("NULL")}}),
      Rec({{"suppliertype", Value("IGS")}, {"receivercountry", Value("A$$$x@@~@@y")}, {"supplierid", Value("S1")},
           {"iscrefid", Value(std::int64_t{7})}, {"parentprocessname", Value("P")}}),
      Rec({{"suppliertype", Value("IGS")}, {"receivercountry", Value("B")}, {"supplierid", Value("S1")}}),
  };
  const M out = CopiedGridAnswer(recs, p, 0, 10);
  EXPECT_EQ(out.GetInt("Count"), 2);
  const List rows = *out.Get("Records").AsList();
  ASSERT_EQ(rows.size(), 2u);
  const M a = rows.at(0).ToMap();
  // The row text ends at the first "$$$" inside the value.
  EXPECT_EQ(a.GetString("receivercountry"), "A");
  EXPECT_EQ(a.GetInt("TPV"), 1);
  EXPECT_EQ(a.GetInt("TEAM"), 1) << "a team of the vendor's id counts in its own column too";
  EXPECT_EQ(a.GetInt("MSA"), 1) << "the NULL reference left out, 7 counted";
  EXPECT_EQ(a.GetInt("L1"), 2) << "NULL is a level-1 value like any other";
  EXPECT_EQ(a.GetInt("ZZ"), 0);
  const M b = rows.at(1).ToMap();
  EXPECT_EQ(b.GetInt("TEAM"), 1);

  // Team rows: FTE per row, split by supplier type, no servicefte field.
  CopiedGridPlan t;
  t.rowCode = "TEAM";
  t.rowFields = {"suppliername", "suppliertype", "servicefte"};
  // The two IGS records form one row, 1.25 plus the text 0.5 giving 1.75; Teams with the same
  // supplier name stays a row of its own.
  const std::vector<M> teams = {
      Rec({{"suppliertype", Value("IGS")}, {"suppliername", Value("N")}, {"servicefte", Value(1.25)}}),
      Rec({{"suppliertype", Value("IGS")}, {"suppliername", Value("N")}, {"servicefte", Value("0.5")}}),
      Rec({{"suppliertype", Value("Teams")}, {"suppliername", Value("N")}, {"servicefte", Value(2.0)}}),
  };
  const List tr = *CopiedGridAnswer(teams, t, 0, 10).Get("Records").AsList();
  ASSERT_EQ(tr.size(), 2u);
  EXPECT_DOUBLE_EQ(tr.at(0).ToMap().GetFloat64("fte"), 1.75);
  EXPECT_DOUBLE_EQ(tr.at(1).ToMap().GetFloat64("fte"), 2.0);
  EXPECT_FALSE(tr.at(0).ToMap().Has("servicefte"));
  EXPECT_EQ(tr.at(1).ToMap().GetString("suppliertype"), "Teams");
}

TEST(CopiedGridTables, CodesAndDetailSets) {
  M m = M::Make();
  CopiedSelectField("TEAM", m);
  EXPECT_EQ(J(Value(m)), R"({"functionname":1,"suppliername":1,"suppliertype":1,"teamcostcentre":1})");
  // Lower-case l1 is no code, since codes are compared exactly, so the set comes back unchanged.
  M same = M{{"k", Value(1)}};
  EXPECT_EQ(J(Value(CopiedSelectField("l1", same))), R"({"k":1})");
  EXPECT_EQ(CopiedCodeFields("RCV"), (std::vector<std::string>{"receivercountry", "receiverlegalentity"}));
  EXPECT_TRUE(CopiedListedFields("BP").empty());
  EXPECT_EQ(CopiedDetailPlanOf("MSA").sum, (std::vector<std::string>{"suppliercount", "receivercount"}));
  EXPECT_EQ(CopiedDetailPlanOf("BP").distinct, (std::vector<std::string>{"iscrefid", "contractid", "slaid"}));
  EXPECT_EQ(CopiedDetailPlanOf("IS").external, "ne");
  // Names with a bar or a leading dollar sign are skipped as well as the plain ones here; the
  // dotted a.b below is not.
  for (const char* k : {"cef", "fte", "index", "a|b", "$gt", "servicefte", "teamcostcentre"}) {
    EXPECT_TRUE(CopiedDetailKeySkipped(k)) << k;
  }
  EXPECT_FALSE(CopiedDetailKeySkipped("a.b"));
}

}  // namespace
}  // namespace edition::analysis
