#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/widgets/steps.h"
#include "live/widgets/testdb.h"

namespace live::widgets {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// One in-entity group row.
M Group(const std::vector<M::Entry>& over) {
  M m{{"receivercountry", "FRANCE"}, {"receiverlegalentity", "BANK FR"},
      {"functiontype", "Product"},   {"cefcritical", "N"},
      {"pfpcritical", "N"},          {"subgroupid", "SG1"},
      {"parentprocessname", "Trade"}, {"servicedescription", "Cash"},
      {"processname", "Settle"},     {"servicerefid", "R1"},
      {"doi", "N"},                  {"fte", 1.0},
      {"count", 1}};
  for (const auto& [k, v] : over) m.Set(k, v);
  return m;
}

std::pair<std::int64_t, std::int64_t> Donut(const M& row) {
  const Value v = row.Get("DetailsDonut");
  const List* l = v.AsList();
  if (!l || l->size() != 2) return {-1, -1};
  const M with = l->at(0).ToMap(), without = l->at(1).ToMap();
  EXPECT_EQ(with.GetString("category"), "TeamWithDOI");
  EXPECT_EQ(without.GetString("category"), "TeamWithoutDOI");
  return {with.GetInt("value"), without.GetInt("value")};
}

using InentityTest = testing::StepDatabase;

const std::vector<M> kRows = {
    // FRANCE, BANK FR: one service key critical and not critical -> 50 %.
    Group({{"pfpcritical", "Y"}, {"cefcritical", "Y"}, {"fte", 2.5}, {"doi", "Y"}, {"count", 3}}),
    Group({{"pfpcritical", "N"}, {"doi", "Y"}, {"count", 5}}),  // same DOI key: adds nothing
    Group({{"pfpcritical", "Y"}, {"cefcritical", "Y"}, {"fte", 1.5}, {"servicerefid", 7},
           {"doi", ""}, {"count", 4}}),  // same service: FTE still adds; own DOI key
    Group({{"servicerefid", 7}, {"count", 2}}),  // "N" and "" are two DOI keys
    // FRANCE, BANK FR2: another entity and level-one process, CEF subgroup SG2.
    Group({{"receiverlegalentity", "BANK FR2"}, {"parentprocessname", "Risk"},
           {"cefcritical", "Y"}, {"subgroupid", "SG2"}, {"servicerefid", "R9"}}),
    // SPAIN: all critical; "product" is not "Product" for the CEF test.
    Group({{"receivercountry", "SPAIN"}, {"receiverlegalentity", "BANK FR"},
           {"pfpcritical", "Y"}, {"cefcritical", "Y"}, {"functiontype", "product"}}),
};

TEST_F(InentityTest, CountryRowsFromTheGroupsOfThisRun) {
  // The previous run's groups are read only when this run wrote none.
  Insert("SummaryInentity", {Group({{"receivercountry", "OLD"}})});
  Insert("SummaryInentity_temp", kRows);
  EXPECT_EQ(SummaryInentityCountry("RawOCIRTranche"), "sukses");
  std::map<std::string, M> rows;
  for (const M& d : All("SummaryInentityCountry_temp")) rows[d.GetString("Country")] = d;
  ASSERT_EQ(rows.size(), 2u);
  const M fr = rows["FRANCE"];
  EXPECT_TRUE(fr.Get("_id").AsObjectId());
  EXPECT_EQ(fr.GetInt("LegalEntity"), 2);
  EXPECT_EQ(fr.GetInt("Leveloneprocess"), 2);
  EXPECT_EQ(fr.GetInt("CEF"), 2);  // SG1 and SG2
  // Critical {Trade/Cash}, non-critical {Trade/Cash, Risk/Cash}: 1 of 3.
  ASSERT_TRUE(fr.Get("CriticalService").AsDouble());  // not rounded
  EXPECT_DOUBLE_EQ(*fr.Get("CriticalService").AsDouble(), 100.0 / 3);
  EXPECT_DOUBLE_EQ(fr.GetFloat64("CriticalFTE"), 4.0);
  EXPECT_EQ(Donut(fr), (std::pair<std::int64_t, std::int64_t>{3, 4 + 2 + 1}));
  EXPECT_EQ(fr.GetInt("TotalDonut"), 10);
  const M es = rows["SPAIN"];
  EXPECT_DOUBLE_EQ(es.GetFloat64("CriticalService"), 100.0);
  EXPECT_EQ(es.GetInt("CEF"), 0);
  EXPECT_EQ(es.GetInt("LegalEntity"), 1);

  // Running again replaces the rows.
  EXPECT_EQ(SummaryInentityCountry("RawOCIRTranche"), "sukses");
  EXPECT_EQ(All("SummaryInentityCountry_temp").size(), 2u);
}

TEST_F(InentityTest, LegalEntityRowsPerCountry) {
  Insert("SummaryInentity", kRows);  // no staging groups: the final ones
  EXPECT_EQ(SummaryInentityLegal("RawOCIRTranche"), "sukses");
  std::map<std::string, M> rows;
  for (const M& d : All("SummaryInentityLegal_temp")) {
    rows[d.GetString("Country") + "|" + d.GetString("CountryLegal")] = d;
  }
  ASSERT_EQ(rows.size(), 3u);  // BANK FR in two countries gives two rows
  const M a = rows["FRANCE|BANK FR"];
  EXPECT_FALSE(a.Has("LegalEntity"));
  EXPECT_FALSE(a.Has("TotalDonut"));
  EXPECT_EQ(a.GetInt("Leveloneprocess"), 1);
  EXPECT_EQ(a.GetInt("CEF"), 1);
  EXPECT_DOUBLE_EQ(a.GetFloat64("CriticalService"), 50.0);
  EXPECT_DOUBLE_EQ(a.GetFloat64("CriticalFTE"), 4.0);
  EXPECT_EQ(Donut(a), (std::pair<std::int64_t, std::int64_t>{3, 6}));
  EXPECT_EQ(a.GetInt("TotalDonutLegal"), 9);
  const M b = rows["FRANCE|BANK FR2"];
  EXPECT_DOUBLE_EQ(b.GetFloat64("CriticalService"), 0.0);
  EXPECT_EQ(b.GetInt("TotalDonutLegal"), 1);
  EXPECT_TRUE(rows.count("SPAIN|BANK FR"));
}

TEST_F(InentityTest, NoGroupsGiveNoRows) {
  EXPECT_EQ(SummaryInentityCountry("RawOCIRTranche"), "sukses");
  EXPECT_EQ(SummaryInentityLegal("RawOCIRTranche"), "sukses");
  EXPECT_TRUE(All("SummaryInentityCountry_temp").empty());
  EXPECT_TRUE(All("SummaryInentityLegal_temp").empty());
}

}  // namespace
}  // namespace live::widgets
