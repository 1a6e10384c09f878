#include "edition/routes/summarytally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/value.h"

namespace {

using edition::routes::SummaryTally;
using edition::routes::SummaryTallyPolicy;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The two editions' rules: live's CEF is a critical product function, 2016's
// a critical group of the two product categories.
struct EditionRules {
  const char* name;
  edition::ExternalPolicy cef;
  SummaryTallyPolicy policy;
};

EditionRules Live() { return {"live", {}, {}}; }
EditionRules Ed2016() {
  EditionRules r{"2016", {}, {true, true, false}};
  r.cef.CefField = "categoryname_";
  r.cef.CefValues = {"Transaction Banking", "Retail Products"};
  return r;
}

M Row(std::initializer_list<M::Entry> fields) {
  M m{{"receivercountry", Value("X")}, {"receiverlegalentity", Value("L")}, {"suppliercountry", Value("S")},
      {"supplierlegalentity", Value("SL")}, {"count", Value(1)}};
  for (const auto& [k, v] : fields) m.Set(k, v);
  return m;
}

// A figure of the first country row.
std::int64_t Figure(const List& countries, const char* name) {
  return countries.items().at(0).ToMap().GetInt(name);
}
double Share(const List& countries) { return *countries.items().at(0).ToMap().Get("CriticalService").AsDouble(); }

List Tally(const EditionRules& e, SummaryTally::Kind kind, const std::vector<M>& rows, bool supplying = false) {
  SummaryTally t(kind,
                 supplying ? SummaryTally::Side{"suppliercountry", "legalcontractsignatory", true}
                           : SummaryTally::Side{"receivercountry", "receiverlegalentity", false},
                 e.cef, e.policy);
  for (const M& r : rows) t.Add(r);
  return t.Countries(false);
}

TEST(SummaryTally, IntraGroupFiguresUnderEachEditionsRules) {
  // One critical and two other services; SLA ids "NULL", "" (absent) and S1.
  const std::vector<M> rows = {
      Row({{"pfpcritical", Value("Y")}, {"servicedescription", Value("a")}, {"slaid", Value("NULL")},
           {"functiontype", Value("Product")}, {"categoryname_", Value("Retail Products")},
           {"cefcritical", Value("Y")}, {"subgroupid", Value("1")}}),
      Row({{"pfpcritical", Value("N")}, {"servicedescription", Value("b")}, {"categoryname_", Value("Retail Products")},
           {"cefcritical", Value("y")}}),
      Row({{"pfpcritical", Value("N")}, {"servicedescription", Value("c")}, {"slaid", Value("S1")},
           {"functiontype", Value("Service")}, {"categoryname_", Value("Transaction Banking")},
           {"cefcritical", Value("Y")}, {"subgroupid", Value("2")}}),
  };
  struct Case {
    EditionRules e;
    std::int64_t sla, cef;
  } cases[] = {
      // Live leaves "NULL" SLA ids out; its CEF is the product function.
      {Live(), 2, 1},
      // 2016 counts "NULL" as an id; both category rows flagged "Y" are CEFs ("y" is not).
      {Ed2016(), 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.name);
    const List out = Tally(c.e, SummaryTally::Kind::Intra, rows);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Figure(out, "NumSLA"), c.sla);
    EXPECT_EQ(Figure(out, "CEF"), c.cef);
    EXPECT_DOUBLE_EQ(Share(out), 100.0 / 3);
    // No SLA in place: every row lands in "NoSLA".
    const List donut = *out.items()[0].ToMap().Get("DetailsDonut").AsList();
    EXPECT_EQ(donut.items()[1].ToMap().GetInt("value"), 3);
  }
}

TEST(SummaryTally, ExternalContractKeysUnderEachEditionsRules) {
  // One contract shared by two supplying countries, and a "NULL" contract.
  const std::vector<M> rows = {
      Row({{"suppliercountry", Value("S1")}, {"contractid", Value("7")}, {"suppliername", Value("V")}}),
      Row({{"suppliercountry", Value("S2")}, {"contractid", Value("7")}, {"suppliername", Value("V")}}),
      Row({{"suppliercountry", Value("S1")}, {"contractid", Value("NULL")}, {"suppliername", Value("W")}}),
  };
  struct Case {
    EditionRules e;
    std::int64_t firstContracts, secondContracts, secondVendors;
  } cases[] = {
      // Live: each supplying country has its own contracts; "NULL" is none.
      {Live(), 1, 1, 1},
      // 2016: the receiving side's keys, so the shared contract and vendor
      // count under the first supplying country only; "NULL" is a contract.
      {Ed2016(), 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.name);
    const List out = Tally(c.e, SummaryTally::Kind::External, rows, true);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.items()[0].ToMap().GetString("Country"), "S1");
    EXPECT_EQ(out.items()[0].ToMap().GetInt("Contracts"), c.firstContracts);
    EXPECT_EQ(out.items()[1].ToMap().GetInt("Contracts"), c.secondContracts);
    EXPECT_EQ(out.items()[1].ToMap().GetInt("Vendors"), c.secondVendors);
  }
}

TEST(SummaryTally, IdsThatAreNoNumbersAndFieldsThatOnlySplitDifferentlyStayApart) {
  // Country X: two CEF groups with text ids of their own (contract,
  // subgroup) under one process; country XA: a process whose country and
  // process texts joined read as X's ("X" + "AB", "XA" + "B").
  auto row = [](const char* country, const char* parent, const char* contract, const char* subgroup) {
    return Row({{"receivercountry", Value(country)}, {"parentprocessname", Value(parent)},
                {"contractid", Value(contract)}, {"subgroupid", Value(subgroup)},
                {"suppliername", Value("V")}, {"cefcritical", Value("Y")},
                {"functiontype", Value("Product")}, {"categoryname_", Value("Retail Products")}});
  };
  const std::vector<M> rows = {row("X", "AB", "C-1", "SG-A"), row("X", "AB", "C-2", "SG-B"),
                               row("XA", "B", "C-3", "SG-C")};
  for (const EditionRules& e : {Live(), Ed2016()}) {
    SCOPED_TRACE(e.name);
    const List out = Tally(e, SummaryTally::Kind::External, rows);
    ASSERT_EQ(out.size(), 2u);
    struct Want {
      const char* country;
      std::int64_t contracts, cef, levelOne;
    } wants[] = {{"X", 2, 2, 1}, {"XA", 1, 1, 1}};
    for (std::size_t i = 0; i < 2; ++i) {
      const M got = out.items()[i].ToMap();
      EXPECT_EQ(got.GetString("Country"), wants[i].country);
      EXPECT_EQ(got.GetInt("Contracts"), wants[i].contracts) << wants[i].country;
      EXPECT_EQ(got.GetInt("CEF"), wants[i].cef) << wants[i].country;
      EXPECT_EQ(got.GetInt("Level1Process"), wants[i].levelOne) << wants[i].country;
    }
  }
}

TEST(SummaryTally, InEntityDoiAndKeySets) {
  // The same DOI key twice (its first group's count alone adds), and
  // countries whose joined keys collide: "UK" + "X" and "UKX" + "".
  const std::vector<M> rows = {
      Row({{"servicerefid", Value("R")}, {"doi", Value("Y")}, {"count", Value(3)}, {"pfpcritical", Value("Y")},
           {"cefcritical", Value("Y")}, {"fte", Value(2.5)}, {"servicedescription", Value("a")}}),
      Row({{"servicerefid", Value("R")}, {"doi", Value("Y")}, {"count", Value(5)}, {"pfpcritical", Value("N")},
           {"servicedescription", Value("b")}}),
      Row({{"receivercountry", Value("UK")}, {"parentprocessname", Value("X")}}),
      Row({{"receivercountry", Value("UKX")}}),
  };
  struct Case {
    EditionRules e;
    std::int64_t ukxLevelOne;
  } cases[] = {{Live(), 1}, {Ed2016(), 1}};  // the keys keep country and process apart
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.name);
    SummaryTally t(SummaryTally::Kind::InEntity, {"receivercountry", "receiverlegalentity", false}, c.e.cef,
                   c.e.policy);
    for (const M& r : rows) t.Add(r);
    std::vector<M> countries, legal;
    t.Flat(countries, legal, false);
    ASSERT_EQ(countries.size(), 3u);
    ASSERT_EQ(legal.size(), 3u);
    const M& x = countries[0];
    const List donut = *x.Get("DetailsDonut").AsList();
    EXPECT_EQ(donut.items()[0].ToMap().GetInt("value"), 3);
    EXPECT_EQ(x.GetInt("TotalDonut"), 3);
    EXPECT_DOUBLE_EQ(x.GetFloat64("CriticalService"), 50);
    EXPECT_DOUBLE_EQ(x.GetFloat64("CriticalFTE"), 2.5);
    EXPECT_EQ(legal[0].GetString("CountryLegal"), "L");
    EXPECT_EQ(legal[0].GetInt("TotalDonutLegal"), 3);
    EXPECT_EQ(countries[1].GetInt("Leveloneprocess"), 1);
    EXPECT_EQ(countries[2].GetString("Country"), "UKX");
    EXPECT_EQ(countries[2].GetInt("Leveloneprocess"), c.ukxLevelOne);
  }
}

TEST(SummaryTally, SlaSlices) {
  struct Case {
    const char* inPlace;
    const char* compliant;
    int slice;
  } cases[] = {{"Y", "Y", 0}, {"N", "Y", 1}, {"", "", 1}, {"Y", "N", 2}, {"Y", "", 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(edition::routes::SlaSlice(M{{"slainplace", Value(c.inPlace)}, {"slaocircompliant", Value(c.compliant)}}),
              c.slice)
        << c.inPlace << "/" << c.compliant;
  }
}

}  // namespace

namespace {

TEST(SummaryTally, CountriesAndTheirLegalEntitiesKeepTheirOwnKeysInTheOrderFirstMet) {
  // Two countries met in turn, a legal entity of the same name in both, and
  // field values that are no texts (read as their texts).
  const std::vector<M> rows = {
      Row({{"receivercountry", Value("B")}, {"receiverlegalentity", Value("L1")}, {"parentprocessname", Value("P")}}),
      Row({{"receivercountry", Value("A")}, {"receiverlegalentity", Value("L2")}, {"parentprocessname", Value("P")}}),
      Row({{"receivercountry", Value("B")}, {"receiverlegalentity", Value("L2")}, {"parentprocessname", Value("P")}}),
      Row({{"receivercountry", Value("A")}, {"receiverlegalentity", Value("L2")}, {"parentprocessname", Value(7)}}),
      Row({{"receivercountry", Value("B")}, {"receiverlegalentity", Value("L1")}, {"parentprocessname", Value("7")},
           {"count", Value(4)}}),
  };
  const List out = Tally(Live(), SummaryTally::Kind::Intra, rows);
  ASSERT_EQ(out.size(), 2u);
  struct Want {
    const char* country;
    std::int64_t level1, total;
    std::vector<std::pair<const char*, std::int64_t>> legal;  // name, Level1Process
  } want[] = {{"B", 2, 6, {{"L1", 2}, {"L2", 1}}}, {"A", 2, 2, {{"L2", 2}}}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].country);
    const M c = out.items()[i].ToMap();
    EXPECT_EQ(c.GetString("Country"), want[i].country);
    EXPECT_EQ(c.GetInt("Level1Process"), want[i].level1);
    EXPECT_EQ(c.GetInt("TotalDonut"), want[i].total);
    EXPECT_EQ(c.GetInt("LegalEntity"), std::int64_t(want[i].legal.size()));
    const List legal = *c.Get("DetailsLegal").AsList();
    ASSERT_EQ(legal.size(), want[i].legal.size());
    for (std::size_t k = 0; k < legal.size(); ++k) {
      EXPECT_EQ(legal.items()[k].ToMap().GetString("CountryLegal"), want[i].legal[k].first);
      EXPECT_EQ(legal.items()[k].ToMap().GetInt("Level1Process"), want[i].legal[k].second);
    }
  }
}

}  // namespace
