/*
 * Runs widget steps against a test database and checks the documents they leave in their targets,
 * along with the texts they return. A typical test builds source rows from one base record with a
 * few overrides, inserts them, calls the step with the source's name and reads the target back.
 * Thirteen steps that group alike share one table-driven test. The last database test rewrites the
 * connection settings, and the closing one looks only at the name table and its argument check.
 */
#include <algorithm>
#include <fstream>
#include <map>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "holdra/connection.h"

#include "live/widgets/steps.h"
#include "live/widgets/testdb.h"

namespace live::widgets {
namespace {

using testing::Combo;
using testing::GroupKey;
using toolkit::M;
using toolkit::Value;

constexpr const char* kOutRaw = "RawOCIRTranche";

// A raw service record with plain values; `over` replaces or adds keys and a
// nil value removes one.
M OutRaw(const std::vector<M::Entry>& over) {
  // The base row fills each key of kBaseKeys and each extra key of the widget cases, so a test has
  // to remove a key to see it missing. It leaves out vendorid, processname, checker and
  // itbusiness, which later tests add or expect to be absent.
  M m{{"receivercountry", "FRANCE"},   {"receiverlegalentity", "BANK FR"},
      {"suppliercountry", "FRANCE"},   {"supplierlegalentity", "BANK FR"},
      {"suppliertype", "IGS"},         {"categoryname_", "Markets"},
      {"productfunction", "Equities"}, {"pfpcritical", "N"},
      {"cefcritical", "N"},            {"legalcontractsignatory", "BANK FR"},
      {"region", "EMEA"},              {"functiontype", "Product"},
      {"parentprocessname", "Trade"},  {"Global_Process_Owner", "GPO1"},
      {"psgid", "P1"},                 {"status", "V"},
      {"pfpprocessowner", "Owner A"},  {"functionname", "Settlements"},
      {"subgroupid", "SG1"},           {"supplierid", "S1"},
      {"suppliername", "Ops Paris"},   {"buildingid", "B1"},
      {"systemshublocation", "DC1"},   {"systemexternalyn", "N"},
      {"servicefte", 1.5},             {"contractid", "K1"},
      {"FMI_CATEGORY_NAME", "NULL"},   {"active", "Y"}};
  for (const auto& [k, v] : over) {
    if (v.IsNil()) {
      m.Unset(k);
    } else {
      m.Set(k, v);
    }
  }
  return m;
}

struct WidgetCase {
  const char* name;
  std::function<std::string(const std::string&)> step;
  const char* target;
  std::vector<std::string> extra;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// A key that a step groups by must be in kBaseKeys or in its extra list, or the key check fails.
const std::vector<WidgetCase>& WidgetCases() {
  static const std::vector<WidgetCase> cases = {
      {"BiggestConsumerLevel", BiggestConsumerLevel, "_biggestconsumer_levelprocess_temp", {}},
      {"AssetsUtilized", AssetsUtilized, "_assetsutilized_temp",
       {"buildingid", "systemshublocation", "supplierid", "systemexternalyn"}},
      {"BiggestSupplierLevel", BiggestSupplierLevel, "_biggestsupplier_levelprocess_temp",
       {"functionname"}},
      {"ComparisonRegion", ComparisonRegion, "_comparison_region_temp", {"psgid", "status"}},
      {"DGMappingTeam", DGMappingTeam, "_dgmappingteam_temp",
       {"psgid", "status", "pfpprocessowner"}},
      {"DonutServiceType", DonutServiceType, "_donut_byservicetype_temp", {}},
      {"PercentValidated", PercentValidated, "_percentvalidated_temp", {"psgid", "status"}},
      {"ProcessCriticalServiceProvider", ProcessCriticalServiceProvider,
       "_processcriticalserviceprovider_temp", {}},
      {"ProductNameCEF", ProductNameCEF, "_productnamecef_temp", {"subgroupid"}},
      {"TPSByCountry", TPSByCountry, "_tpsbycountry_temp", {"supplierid"}},
      {"WorstValidated", WorstValidated, "_WorstValidated_temp",
       {"psgid", "status", "pfpprocessowner"}},
      {"DgValidatedCountry", DgValidatedCountry, "wganalisys_dgvalidatedcountry_temp",
       {"psgid", "status"}},
      {"DgValidatedCountryField", DgValidatedCountryField,
       "wganalisys_dgvalidatedcountry_field_temp", {"status"}},
  };
  return cases;
}

const std::vector<std::string> kBaseKeys = {
    "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "suppliertype", "categoryname_", "productfunction", "pfpcritical", "cefcritical",
    "legalcontractsignatory", "region", "functiontype", "parentprocessname",
    "Global_Process_Owner"};

using WidgetStepsTest = testing::StepDatabase;

// Twelve rows go in and four documents must come out of each step. Three rows fall to the active
// check and three to the placeholder names, which leaves six; the K2 row and the 2.5 FTE row share
// all group keys with the plain row, which leaves four. The TPS row already differs by supplier
// type, so its other status and psgid do not change the count.
TEST_F(WidgetStepsTest, WidgetCollectionsKeepDistinctActiveRealRows) {
  Insert(kOutRaw, {
      OutRaw({}),
      OutRaw({{"contractid", "K2"}}),                           // same keys: no new document
      OutRaw({{"active", "y"}, {"receivercountry", "SPAIN"}}),  // not active
      OutRaw({{"active", "N"}, {"receivercountry", "SPAIN"}}),
      OutRaw({{"active", Value()}, {"receivercountry", "SPAIN"}}),
      OutRaw({{"suppliercountry", "Dummy Country"}}),
      OutRaw({{"receivercountry", "Dummy Country Offshore"}}),
      OutRaw({{"receivercountry", "Dummy Country created by Tarvo"}}),
      OutRaw({{"suppliercountry", "dummy country"}}),  // a real country for the match
      OutRaw({{"suppliercountry", Value()}}),          // no supplier country passes
      OutRaw({{"servicefte", 2.5}}),                   // differs only in FTE
      OutRaw({{"suppliertype", "TPS"}, {"status", "I"}, {"psgid", "P2"}}),
  });
  // Base combinations: the plain row, "dummy country", no supplier country, TPS.
  for (const WidgetCase& c : WidgetCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.step(kOutRaw), "success");
    std::vector<M> docs = All(c.target);
    std::set<std::string> combos;
    std::vector<std::string> keys = kBaseKeys;
    keys.insert(keys.end(), c.extra.begin(), c.extra.end());
    for (const M& d : docs) {
      EXPECT_EQ(d.size(), 1u);  // the group key alone
      const M key = GroupKey(d);
      // The three rows that are not active carry SPAIN, so one slipping through shows here and not
      // only as a wrong count.
      EXPECT_NE(key.GetString("receivercountry"), "SPAIN");
      // With start position 0, rfind can match only at the beginning, so this is a case-sensitive
      // prefix test covering both receiver placeholders.
      EXPECT_EQ(key.GetString("receivercountry").rfind("Dummy", 0), std::string::npos);
      EXPECT_NE(key.GetString("suppliercountry"), "Dummy Country");
      for (const std::string& k : key.Keys()) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
      }
      combos.insert(Combo(key, keys));
    }
    // Equal combinations collapse in the set, so a set smaller than the document list means one
    // combination was written twice.
    EXPECT_EQ(combos.size(), docs.size());
    EXPECT_EQ(docs.size(), 4u);
  }
  // The FTE donut keeps IGS and Teams rows only, one document per FTE value.
  EXPECT_EQ(DonutServiceFTE(kOutRaw), "success");
  std::vector<M> fte = All("_donut_servicefte_temp");
  // A multiset, since 1.5 is expected three times; both FTE values have exact binary forms, so
  // counting by equality works. The TPS row also has 1.5 and would raise that count to four if it
  // were let in.
  std::multiset<double> values;
  for (const M& d : fte) {
    EXPECT_EQ(GroupKey(d).GetString("suppliertype"), "IGS");
    values.insert(GroupKey(d).GetFloat64("servicefte"));
  }
  EXPECT_EQ(values.count(1.5), 3u);  // plain, "dummy country", no supplier country
  EXPECT_EQ(values.count(2.5), 1u);
  EXPECT_EQ(fte.size(), 4u);
}

TEST_F(WidgetStepsTest, WidgetStepsReplaceTheirTargetWhole) {
  // The rows give the pairs P1/V, P2/V and P3/C, so a step that groups by psgid and status writes
  // three documents.
  Insert(kOutRaw, {OutRaw({}), OutRaw({{"psgid", "P2"}}), OutRaw({{"psgid", "P3"}, {"status", "C"}})});
  EXPECT_EQ(PercentValidated(kOutRaw), "success");
  EXPECT_EQ(PercentValidated(kOutRaw), "success");
  EXPECT_EQ(All("_percentvalidated_temp").size(), 3u);  // not twice as many
  // The three members with the same keys write the same documents.
  EXPECT_EQ(ComparisonRegion(kOutRaw), "success");
  EXPECT_EQ(DgValidatedCountry(kOutRaw), "success");
  // Comparing sets of texts makes the order of the documents irrelevant. Repeats collapse, so
  // these comparisons do not check how many documents a target holds.
  auto combos = [&](const std::string& coll) {
    std::set<std::string> out;
    for (const M& d : All(coll)) out.insert(Combo(GroupKey(d), {"psgid", "status", "region"}));
    return out;
  };
  EXPECT_EQ(combos("_percentvalidated_temp"), combos("_comparison_region_temp"));
  EXPECT_EQ(combos("_percentvalidated_temp"), combos("wganalisys_dgvalidatedcountry_temp"));
  // A source without a matching row leaves the target empty.
  Insert("inactive", {OutRaw({{"active", "N"}})});
  // The target still holds three documents from the earlier runs, so an empty result shows that a
  // run matching nothing also replaces the old contents.
  EXPECT_EQ(PercentValidated("inactive"), "success");
  EXPECT_TRUE(All("_percentvalidated_temp").empty());
}

// The five rows form three landing combinations, because that table does not split by vendorid,
// and four in the scenario table, which does. Unlike the widget collections, neither table drops
// the inactive placeholder row.
TEST_F(WidgetStepsTest, LandingAndScenarioTablesKeepEveryRowsCombination) {
  Insert(kOutRaw, {
      OutRaw({}),
      OutRaw({}),                                            // identical: one row
      OutRaw({{"servicefte", 3.0}}),                         // differs in FTE
      OutRaw({{"active", "N"}, {"suppliercountry", "Dummy Country"}}),  // taken too
      OutRaw({{"vendorid", ""}}),                            // empty text vendor
  });
  EXPECT_EQ(LandingDashboard(kOutRaw), "success");
  std::vector<M> landing = All("LandingDashboard_temp");
  EXPECT_EQ(landing.size(), 3u);  // plain (x2 and vendor-only), FTE 3, placeholder
  for (const M& d : landing) {
    EXPECT_TRUE(d.Get("_id").AsObjectId());
    EXPECT_EQ(d.size(), 14u);  // "_id" and thirteen fields
    EXPECT_TRUE(d.Has("servicefte"));
  }
  EXPECT_EQ(ScenariosExcel(kOutRaw), "success");
  std::vector<M> scen = All("ScenariosExcel_temp");
  EXPECT_EQ(scen.size(), 4u);  // plain, FTE 3, placeholder, empty vendor
  int withVendor = 0;
  for (const M& d : scen) {
    EXPECT_FALSE(d.Has("checker"));  // absent in the rows, absent in the table
    EXPECT_FALSE(d.Has("itbusiness"));
    // Has tells an empty text from an absent key, so the row whose vendorid is "" counts as a
    // combination of its own.
    if (d.Has("vendorid")) ++withVendor;
  }
  EXPECT_EQ(withVendor, 1);
}

// The inactive 4.0 stays out of both tables. By country the other rows give 1.0 + 2.25 = 3.25 for
// FRANCE and 0.5 for the placeholder. Split by contract as well they give three documents, with K1
// adding up to 1.0 + 0.5 = 1.5 over two countries.
TEST_F(WidgetStepsTest, TooltipTablesSumFtePerRelation) {
  Insert(kOutRaw, {
      OutRaw({{"servicefte", 1.0}}),
      OutRaw({{"servicefte", 2.25}, {"contractid", "K2"}}),
      OutRaw({{"servicefte", 4.0}, {"active", "N"}}),
      OutRaw({{"servicefte", 0.5}, {"receivercountry", "Dummy Country"}}),  // counted here
  });
  EXPECT_EQ(TooltipMap(kOutRaw), "success");
  EXPECT_EQ(TooltipRowDetails(kOutRaw), "success");
  std::map<std::string, double> map, rows;
  for (const M& d : All("TooltipMap_temp")) {
    EXPECT_FALSE(d.Has("contractid"));
    map[d.GetString("receivercountry")] += d.GetFloat64("fte");
  }
  EXPECT_EQ(All("TooltipMap_temp").size(), 2u);
  EXPECT_DOUBLE_EQ(map["FRANCE"], 3.25);
  EXPECT_DOUBLE_EQ(map["Dummy Country"], 0.5);
  std::vector<M> details = All("TooltipRowDetails_temp");
  EXPECT_EQ(details.size(), 3u);
  for (const M& d : details) rows[d.GetString("contractid")] += d.GetFloat64("fte");
  EXPECT_DOUBLE_EQ(rows["K1"], 1.5);
  EXPECT_DOUBLE_EQ(rows["K2"], 2.25);
}

TEST_F(WidgetStepsTest, HandRunRowDetailsAlsoSplitByProcessAndProduct) {
  // The FTE values are powers of two, so a total tells which rows went in: 1 + 2 + 4 = 7, while
  // the inactive row would make it 15.
  Insert(kOutRaw, {
      OutRaw({{"servicefte", 1.0}, {"processname", "Proc"}}),
      OutRaw({{"servicefte", 2.0}, {"processname", "Other"}}),
      OutRaw({{"servicefte", 4.0}, {"processname", "Proc"}, {"productfunction", "Other"}}),
      OutRaw({{"servicefte", 8.0}, {"processname", "Proc"}, {"active", "N"}}),
  });
  EXPECT_EQ(TooltipRowDetails(kOutRaw), "success");
  auto conn = config::PrepareConnection("live", 60);
  ASSERT_FALSE(conn.err) << conn.err.Text();
  EXPECT_EQ(TooltipRowDetailsOn(*conn.value, kOutRaw, "RowDetailsRoute"), "success");
  conn.value->Close();
  // The step merges the three active rows; the route keeps them apart with
  // the same total.
  std::vector<M> step = All("TooltipRowDetails_temp");
  std::vector<M> route = All("RowDetailsRoute");
  ASSERT_EQ(step.size(), 1u);
  EXPECT_DOUBLE_EQ(step[0].GetFloat64("fte"), 7.0);
  ASSERT_EQ(route.size(), 3u);
  double total = 0;
  for (const M& d : route) {
    EXPECT_TRUE(d.Has("processname"));
    EXPECT_TRUE(d.Has("productfunction"));
    EXPECT_EQ(d.GetString("contractid"), step[0].GetString("contractid"));
    total += d.GetFloat64("fte");
  }
  EXPECT_DOUBLE_EQ(total, 7.0);
}

TEST_F(WidgetStepsTest, MasterFilterListsTheDailyStatisticsCombinations) {
  // The first two rows differ only in TeamsMAPPED, which does not split the combinations, so three
  // rows give two documents. The source field is categoryname, while the table spells it
  // categoryname_.
  Insert("ReportDailyStatsOne", {
      M{{"region", "EMEA"}, {"receivercountry", "FRANCE"}, {"receiverlegalentity", "BANK FR"},
        {"categoryname", "Markets"}, {"TeamsMAPPED", 3}},
      M{{"region", "EMEA"}, {"receivercountry", "FRANCE"}, {"receiverlegalentity", "BANK FR"},
        {"categoryname", "Markets"}, {"TeamsMAPPED", 1}},
      M{{"region", "EMEA"}, {"receivercountry", "FRANCE"}, {"receiverlegalentity", "BANK FR"},
        {"categoryname", "Retail"}},
  });
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(MasterFilterDailyStats("ReportDailyStatsOne"), "success");
    std::vector<M> docs = All("MasterFilterDailyStats_temp");
    ASSERT_EQ(docs.size(), 2u);
    std::set<std::string> cats;
    for (const M& d : docs) {
      EXPECT_EQ(d.size(), 5u);
      EXPECT_EQ(d.GetString("region"), "EMEA");
      cats.insert(d.GetString("categoryname_"));
    }
    EXPECT_EQ(cats, (std::set<std::string>{"Markets", "Retail"}));
  }
}

TEST_F(WidgetStepsTest, FailuresBecomeTheStepsText) {
  // A query without a collection gives no cursor.
  EXPECT_EQ(LandingDashboard(""), "109. Cursor Not initialized..");
  EXPECT_EQ(DailyStatOne("RawOCIRTranche", ""), "109. Cursor Not initialized..");
  // There is no "109." here because TooltipMapFMIOn reads the vendors first and returns that
  // reader's failure text before it gets to its own aggregation.
  EXPECT_EQ(TooltipMapFMI(""), "Cursor Not initialized..");
  // A database that cannot be reached: the connection's error, nothing written.
  std::ofstream(config::ConfigPath("live")) << "host=no such host!\ndatabase=ocir\n";
  // The temporary stream closes at the end of its statement, so the settings are written before
  // the first step opens its connection. This part comes last because the checks above need the
  // working settings.
  for (const std::string& text :
       {PercentValidated(kOutRaw), DailyStatTwo(kOutRaw, "MappingProcessReport"), BuildingLocation("FTECore"),
        SummaryInentityLegal(kOutRaw), TooltipMapFMI(kOutRaw)}) {
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "success");
    EXPECT_NE(text, "oke");
    EXPECT_NE(text, "sukses");
  }
}

TEST(WidgetStepTable, RegistersEveryStepByName) {
  generate::StepTable table;
  AddWidgetSteps(table);
  const char* names[] = {
      "LandingDashboard", "BuildingLocation", "BiggestConsumerLevel", "AssetsUtilized",
      "BiggestSupplierLevel", "ComparisonRegion", "DGMappingTeam", "DonutServiceType",
      "TooltipMapFMI", "DonutServiceFTE", "PercentValidated", "ProcessCriticalServiceProvider",
      "ProductNameCEF", "TPSByCountry", "WorstValidated", "DgValidatedCountry",
      "DgValidatedCountryField", "ScenariosExcel", "DailyStatOne", "DailyStatTwo",
      "DailyStatThree", "DailyStatFour", "MasterFilterDailyStats", "TooltipMap",
      "TooltipRowDetails", "SummaryInentityCountry", "SummaryInentityLegal", "GridCombinations"};
  // The 28 names are distinct, so an equal size and each name found together prove that the table
  // holds these and no others.
  EXPECT_EQ(table.size(), std::size(names));
  for (const char* n : names) EXPECT_TRUE(table.count(n)) << n;
  // Too few names is reported, not read past.
  EXPECT_EQ(table["DailyStatOne"]({"RawOCIRTranche"}), "step needs 2 collection names, got 1");
  EXPECT_EQ(table["TooltipMap"]({}), "step needs 1 collection names, got 0");
}

}  // namespace
}  // namespace live::widgets
