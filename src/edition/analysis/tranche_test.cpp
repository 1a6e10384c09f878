/*
 * Checks the cell, dataset, export text and grid filter rules on values built in memory, without a
 * database. Most checks run from small tables that pair an input with its expected result, so a
 * new rule usually needs only a new row. Cells are addressed by column position, and the key lists
 * by their sizes, so a changed column table or key list shows up here.
 */
#include "edition/analysis/tranche.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "toolkit/convert.h"

namespace edition::analysis::tranche {
namespace {

using toolkit::M;
using toolkit::Value;

TEST(TrancheCells, ShortestExponentAndTypedColumns) {
  // Each expected text has the fewest digits that read back as the same double: 0.1 needs one,
  // 123456789 all nine.
  const std::pair<double, const char*> cases[] = {
      {0.25, "2.5e-01"}, {1, "1e+00"}, {0, "0e+00"}, {12.5, "1.25e+01"},
      {0.1, "1e-01"},    {-3.75, "-3.75e+00"}, {123456789, "1.23456789e+08"}, {1e-300, "1e-300"}};
  for (auto [v, want] : cases) EXPECT_EQ(ShortestExponent(v), want) << v;

  // "unknown" has no column, so the size check below also shows that it adds no cell.
  M doc{{"receivercountry", Value("UK")},   {"categoryname_", Value("Retail")},
        {"subgroupid", Value(std::int64_t(-12))}, {"servicefte", Value(0.25)},
        {"teamcostcentre", Value(std::int64_t(4711))}, {"active", Value("Y")},
        {"unknown", Value("dropped")}};
  const std::vector<std::string> cells = TrancheCells(doc);
  ASSERT_EQ(cells.size(), TrancheHeader().size());
  EXPECT_EQ(cells[0], "UK");
  EXPECT_EQ(cells[2], "Retail");
  EXPECT_EQ(cells[3], "-12");
  EXPECT_EQ(cells[8], "0");  // a missing whole number
  EXPECT_EQ(cells[17], "4711");
  EXPECT_EQ(cells[24], "2.5e-01");
  EXPECT_EQ(cells[25], "Y");
  EXPECT_EQ(cells[1], "");

  // Ids stored as texts: 0 in the typed form, the text itself as stored.
  M ids{{"servicerefid", Value("SRV101452")}, {"supplierid", Value(std::int64_t(77))},
        {"psgid", Value("PSG10015")},         {"servicefte", Value("1.5")},
        {"teamcostcentre", Value("CC-9")}};
  struct Case {
    std::size_t column;
    const char* typed;
    const char* stored;
  };
  // Column 9 holds a real number and reads the same in both forms. Column 13 is absent from ids,
  // so as-stored mode still gives "0". The text "1.5" in column 24 is not parsed as a number: the
  // typed form shows zero.
  const Case idCases[] = {{8, "0", "SRV101452"}, {9, "77", "77"},       {11, "0", "PSG10015"},
                          {24, "0e+00", "1.5"},  {17, "0", "CC-9"},     {13, "0", "0"},
                          {0, "", ""}};
  const std::vector<std::string> typed = TrancheCells(ids);
  const std::vector<std::string> stored = TrancheCells(ids, true);
  for (const Case& c : idCases) {
    EXPECT_EQ(typed[c.column], c.typed) << TrancheHeader()[c.column];
    EXPECT_EQ(stored[c.column], c.stored) << TrancheHeader()[c.column];
  }
}

TEST(DatasetBrowser, DatasetTableAndCefProjection) {
  struct Case {
    const char* code;
    const char* coll;
    const char* grid;
    const char* exp;
    const char* prefix;
  };
  // The last three rows have no entry of their own. "cef" and "systems" differ from real codes
  // only in case, so they show that the comparison is exact.
  const Case cases[] = {
      {"", "RawOCIRTranche", "MasterTitle", "MasterTitle", "SelfService"},
      {"Systems", "SystemsDetailsReport", "MasterTitleSystems", "MasterTitleSystems", "SystemsDetailsReport"},
      {"Staff", "StaffDetailsReport", "MasterTitleStaff", "MasterTitleStaff", "StaffDetailsReport"},
      {"MPP", "MappingProcessReport", "MasterTitleMPP", "MasterTitleMPP", "MappingProcessReport"},
      {"CEF", "rawcefreport", "MasterTitleCEF", "MasterTitleCEF", "CEFAssessmentReport"},
      {"dblanding", "FTEResource", "MasterTitleFTE", "MasterTitleFTE", "LandingPage"},
      {"Foo", "FTEResource", "MasterTitle", "MasterTitleFTE", "LandingPage"},
      {"cef", "FTEResource", "MasterTitle", "MasterTitleFTE", "LandingPage"},
      {"systems", "FTEResource", "MasterTitle", "MasterTitleFTE", "LandingPage"},
  };
  for (const Case& c : cases) {
    const Dataset& d = DatasetOf(c.code);
    EXPECT_EQ(d.collection, c.coll) << c.code;
    EXPECT_EQ(d.gridTitles, c.grid) << c.code;
    EXPECT_EQ(d.exportTitles, c.exp) << c.code;
    EXPECT_EQ(d.nameFile, c.prefix) << c.code;
    EXPECT_EQ(d.activeOnly, std::string(c.code).empty()) << c.code;
  }
  // These sizes pin the key lists, so adding or removing a key means changing the number here; for
  // CEF the entry count below moves with it.
  EXPECT_EQ(DatasetOf("").defaultKeys->size(), 85u);
  EXPECT_EQ(DatasetOf("Systems").defaultKeys->size(), 18u);
  EXPECT_EQ(DatasetOf("Staff").defaultKeys->size(), 17u);
  EXPECT_EQ(DatasetOf("MPP").defaultKeys->size(), 13u);
  EXPECT_EQ(DatasetOf("CEF").defaultKeys->size(), 33u);
  EXPECT_EQ(DatasetOf("x").defaultKeys->size(), 7u);

  // 33 entries; an existing entry is replaced, another kept; no "#" key.
  M p = CEFProject(M{{"ceo", Value(1)}, {"keep", Value(2)}});
  // The 33 projected names plus "keep" make 34; "ceo" is replaced and so adds nothing.
  EXPECT_EQ(p.entries().size(), 34u);
  EXPECT_EQ(p.GetString("ceo"), "$ceo");
  EXPECT_EQ(p.GetInt("keep"), 2);
  EXPECT_EQ(p.GetString("natureoffunctionsupplysidealternativeproviders"),
            "$natureoffunctionsupplyside#alternativeproviders");
  for (const auto& [k, v] : p.entries()) EXPECT_EQ(k.find('#'), std::string::npos);
  EXPECT_EQ(CefStored("natureoffunctionimpactofcustomeraccounts"),
            "natureoffunctionimpact#ofcustomeraccounts");
  EXPECT_EQ(CefStored("ceo"), "ceo");
}

TEST(DatasetBrowser, ExportCellTexts) {
  // Seconds times a thousand million gives 1.7e18 nanoseconds, within the signed 64-bit range.
  const toolkit::Time t = toolkit::Time::FromUnixNano(1700000000LL * 1000000000LL);
  struct Case {
    Value v;
    std::string one;
    std::string batch;
  };
  // The 7 row marks the difference between the two forms, and the date row is the other one where
  // they part. The boolean row shows that true is not taken as the number 1.
  const Case cases[] = {
      {Value("text"), "text", "text"},
      {Value(std::int64_t(7)), "7", "7.000000"},
      {Value(12.5), "12.500000", "12.500000"},
      {Value(std::int64_t(0)), "", ""},
      {Value(0.0), "", ""},
      {Value(true), "", ""},
      {Value(), "", ""},
      {Value(std::numeric_limits<double>::infinity()), "", ""},
      {Value(t), "", t.RFC3339()},  // the JSON form of a date
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OneAtATimeText(c.v), c.one);
    EXPECT_EQ(BatchText(c.v), c.batch);
  }
}

TEST(TrancheGrid, DialectReadsOnlyTheFirstEntry) {
  Filter f;
  f.Logic = "and";
  // The second entry is complete in itself, so an empty result shows that it is not read in place
  // of the first.
  f.Filters = {{"suppliername", "eq", ""}, {"suppliername", "eq", "x"}};
  EXPECT_TRUE(GridConditions(f, TrancheGridDialect()).empty());
  // The capital in "Suppliername" is accepted and the condition lands on the stored spelling. One
  // condition for two entries again shows that reading stops at the first.
  f.Filters = {{"Suppliername", "doesnotcontain", "a.b"}, {"processname", "eq", "y"}};
  auto c = GridConditions(f, TrancheGridDialect());
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(toolkit::ToString(c[0].Get("suppliername").ToMap().Get("$ne")), "a.b");
  // A field outside the dialect still produces a condition, so the filter is not silently dropped,
  // but the name itself must not become a key.
  f.Filters = {{"$where", "contains", "1"}};
  c = GridConditions(f, TrancheGridDialect());
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FALSE(c[0].Has("$where"));
}

}  // namespace
}  // namespace edition::analysis::tranche
