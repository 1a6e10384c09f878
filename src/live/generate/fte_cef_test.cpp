/*
 * Runs the FTE matching steps and the CEF assessment steps against a test database and checks the
 * documents they leave in the staging collections. A step test inserts source rows, calls the
 * step, checks the returned text and reads the staging collection back through the fixture. Stored
 * order is left open: documents go into sets or maps, or are looked up by their key fields. One
 * test calls the FTE read functions directly on its own connection, because the steps build on the
 * shape and number kinds of those rows.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "live/generate/fte.h"
#include "live/generate/steps.h"
#include "live/generate/testenv.h"

namespace live::generate {
namespace {

using testing::FteRow;
using testing::Raw;
using GenerateSteps = testing::StepDatabase;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

using Texts = std::vector<std::string>;

// A missing key becomes "<absent>" instead of an empty text, because the two CEF tables differ in
// just this: for an unmatched field the first stores "" and the second leaves the field out.
Texts TextsOf(const M& d, const Texts& keys) {
  Texts out;
  for (const std::string& k : keys) out.push_back(d.Has(k) ? d.GetString(k) : "<absent>");
  return out;
}

// ---- CEF and critical FTE tables ----

TEST_F(GenerateSteps, CEFFTETablesMatchServicesToTheirSuppliersTeams) {
  Insert("FTECore", {FteRow("KE", "LE1", "Ops", Value(3)), FteRow("AB", "C", "Ops", Value(1)),
                     FteRow("", "LEX", "Ops", Value(1))});
  const auto svc = [](const char* sc, const char* sl, const char* fn, Value sub) {
    return Raw({{"suppliercountry", Value(sc)}, {"supplierlegalentity", Value(sl)}, {"functionname", Value(fn)},
                {"subgroupid", sub}});
  };
  // The first five rows reach the tables. The last six each change one field of a default row and
  // are left out, so they add nothing to the expected sets; a lower-case "y" in cefcritical is
  // enough to drop a row.
  Insert("RawOCIRTranche", {
      svc("KE", "LE1", "Ops", Value("101")),
      svc("KE", "LE1", "Risk", Value("102")),   // entity has teams, not this function
      svc("UG", "LE9", "Ops", Value("103")),    // no team at all
      svc("A", "BC", "Ops", Value(104)),        // reads "ABC" like the team "AB" + "C": no match
      svc("", "LEX", "Ops", Value("105")),      // the team row has no country
      Raw({{"suppliertype", Value("TPS")}}), Raw({{"functiontype", Value("Service")}}),
      Raw({{"active", Value("N")}}), Raw({{"cefcritical", Value("y")}}),
      Raw({{"receivercountry", Value("Dummy Country")}}), Raw({{"suppliercountry", Value("Dummy Country Offshore")}}),
  });
  ASSERT_EQ(CEFFTEResourceNEW("RawOCIRTranche", "FTECore"), "success");
  ASSERT_EQ(CEFFTEResourceNEW2("RawOCIRTranche", "FTECore"), "");

  const Texts keys = {"receivercountry", "receiverlegalentity", "categoryname_", "productfunction", "cefcritical",
                      "teamfunctionname"};
  // Multisets, since unmatched services give documents that look alike: a plain set would fold
  // rows 103 and 104 into one and hide a lost document.
  std::multiset<Texts> got1, got2;
  for (const M& d : All("CEFFTEResource_temp")) {
    EXPECT_NE(d.Get("_id").AsObjectId(), nullptr);
    got1.insert(TextsOf(d, keys));
  }
  for (const M& d : All("CEFFTEResource2_temp")) got2.insert(TextsOf(d, keys));
  const std::string A = "<absent>";
  // Without the function in the key, row 102 still matches through KE and LE1. Its team function
  // reads "Risk", which no team row holds, so the name is taken from the service. The LEX row
  // finds its entity but has no country, and its other compared fields stay empty.
  EXPECT_EQ(got1, (std::multiset<Texts>{{"KE", "LE1", "Retail", "101", "Y", "Ops"},
                                        {"KE", "LE1", "Retail", "102", "Y", "Risk"},
                                        {"", "", "", "", "", ""},
                                        {"", "", "", "", "", ""},
                                        {"", "LEX", "", "", "", ""}}));
  // With the function in the key, KE, LE1 and Risk has no team, so row 102 joins 103 and 104 as an
  // unmatched record. These keep both receiver fields as empty texts and lack the other four. LEX
  // again fills in the entity alone.
  EXPECT_EQ(got2, (std::multiset<Texts>{{"KE", "LE1", "Retail", "101", "Y", "Ops"},
                                        {"", "", A, A, A, A},
                                        {"", "", A, A, A, A},
                                        {"", "", A, A, A, A},
                                        {"", "LEX", A, A, A, A}}));
}

TEST_F(GenerateSteps, CriticalFTEResourceSumsCriticalGroups) {
  Insert("FTECore", {FteRow("KE", "LE1", "Ops", Value(3)), FteRow("KE", "LE1", "Zero", Value(1))});
  // The first two rows fall into one group, 1.0 + 0.23456789 = 1.23456789, which is stored rounded
  // to six decimals as 1.234568. The "Zero" group sums to 0 but has a team, the UG group has none,
  // and the row with pfpcritical "N" must stay out: its 50 would show in the Ops sum.
  Insert("RawOCIRTranche", {
      Raw({{"suppliercountry", Value("KE")}, {"supplierlegalentity", Value("LE1")}, {"servicefte", Value(1.0)}}),
      Raw({{"suppliercountry", Value("KE")}, {"supplierlegalentity", Value("LE1")}, {"servicefte", Value(0.23456789)}}),
      Raw({{"suppliercountry", Value("KE")}, {"supplierlegalentity", Value("LE1")}, {"functionname", Value("Zero")}, {"servicefte", Value(0)}}),
      Raw({{"suppliercountry", Value("UG")}, {"supplierlegalentity", Value("LE2")}}),
      Raw({{"suppliercountry", Value("KE")}, {"supplierlegalentity", Value("LE1")}, {"pfpcritical", Value("N")}, {"servicefte", Value(50.0)}}),
  });
  ASSERT_EQ(CriticalFTEResource("RawOCIRTranche", "FTECore"), "success");
  std::map<std::string, M> by;
  for (const M& d : All("CriticalFTEResource_temp")) by[d.GetString("teamfunctionname")] = d;
  // Checked before the lookups, because by[...] on a std::map inserts an empty document for a
  // missing name and the test would go on with it. The unmatched group counts too, under the empty
  // name.
  ASSERT_EQ(by.size(), 3u);
  EXPECT_EQ(by["Ops"].GetString("suppliercountry"), "KE");
  EXPECT_EQ(by["Ops"].GetString("supplierlegalentity"), "LE1");
  EXPECT_EQ(by["Ops"].Get("servicefte").kind(), toolkit::Kind::Double);
  EXPECT_DOUBLE_EQ(*by["Ops"].Get("servicefte").AsDouble(), 1.234568);
  EXPECT_EQ(by["Ops"].GetString("pfpcritical"), "Y");
  EXPECT_DOUBLE_EQ(by["Zero"].GetFloat64("servicefte"), 0);
  // The unmatched group: empty texts and 0.
  EXPECT_EQ(TextsOf(by[""], {"suppliercountry", "supplierlegalentity", "pfpcritical", "cefcritical"}),
            (Texts{"", "", "", ""}));
  EXPECT_DOUBLE_EQ(by[""].GetFloat64("servicefte"), 0);
}

// ---- FTE donuts ----

TEST_F(GenerateSteps, DonutsSplitTeamFTEBySupplyKind) {
  Insert("FTECore", {
      FteRow("KE", "L1", "F1", Value(6)), FteRow("KE", "L1", "F1", Value(4)),  // 10, summed as integers
      FteRow("KE", "L2", "F1", Value(5)),
      FteRow("KE", "L1", "F2", Value(10)), FteRow("KE", "L1", "F3", Value(3)),
      FteRow("KE", "L1", "F4", Value(0)), FteRow("KE", "L1", "F5", Value(5)),
      FteRow("KE", "L1", "F6", Value(12)), FteRow("Dummy Country", "L1", "F1", Value(2)),
  });
  const auto svc = [](const char* type, const char* sc, const char* sl, const char* fn, Value fte) {
    return Raw({{"suppliertype", Value(type)}, {"suppliercountry", Value(sc)}, {"supplierlegalentity", Value(sl)},
                {"functionname", Value(fn)}, {"servicefte", fte}});
  };
  // For F6 there are only an inactive IGS row and a TPS row, and the placeholder country has one
  // IGS row. None of these three may be counted, though the team groups they belong to must still
  // appear.
  Insert("RawOCIRTranche", {
      svc("IGS", "KE", "L1", "F1", Value(1.5)), svc("IGS", "KE", "L1", "F1", Value(2.5)),
      svc("IGS", "KE", "L2", "F1", Value(3.0)),
      svc("IGS", "KE", "L1", "F2", Value(4.0)), svc("Teams", "KE", "L1", "F2", Value(7.0)),
      svc("IGS", "KE", "L1", "F3", Value(1.0)), svc("Teams", "KE", "L1", "F3", Value(1.0)),
      svc("IGS", "KE", "L1", "F4", Value(2.0)),
      svc("IGS", "KE", "L1", "F5", Value(0.0)), svc("Teams", "KE", "L1", "F5", Value(0.0)),
      Raw({{"suppliertype", Value("IGS")}, {"suppliercountry", Value("KE")}, {"supplierlegalentity", Value("L1")},
           {"functionname", Value("F6")}, {"active", Value("N")}}),
      svc("TPS", "KE", "L1", "F6", Value(1.0)),
      svc("IGS", "Dummy Country", "L1", "F1", Value(1.0)),
  });
  ASSERT_EQ(PopUpDonut("RawOCIRTranche", "FTECore"), "success");
  ASSERT_EQ(PopUpDonutCountry("RawOCIRTranche", "FTECore"), "success");

  // One expected donut: type is the combined supply kind, notmapped is fte - fteigs - fteteams,
  // and percent is notmapped as a share of fte.
  struct Want {
    std::string country, legal, function, type, igs, teams;
    double fte, fteigs, fteteams, notmapped, percent;
  };
  // For F2, 10 - 4 - 7 = -1, which gives -10 percent: more service FTE than team FTE isn't cut off
  // at 0. F4 has -2 unmapped on a team sum of 0, and its percentage is 0 instead of a division by
  // zero. F5 reads "BOTH" although both sums are 0, because the kind depends on a group being
  // there and not on its size. F6 has no counted service, so its whole 12 is unmapped.
  const std::vector<Want> perLegal = {
      {"KE", "L1", "F1", "IGS", "IGS", "", 10, 4, 0, 6, 60},
      {"KE", "L2", "F1", "IGS", "IGS", "", 5, 3, 0, 2, 40},
      {"KE", "L1", "F2", "BOTH", "IGS", "Teams", 10, 4, 7, -1, -10},
      {"KE", "L1", "F3", "BOTH", "IGS", "Teams", 3, 1, 1, 1, 33.33333333333333},  // divided first
      {"KE", "L1", "F4", "IGS", "IGS", "", 0, 2, 0, -2, 0},
      {"KE", "L1", "F5", "BOTH", "IGS", "Teams", 5, 0, 0, 5, 100},
      {"KE", "L1", "F6", "", "", "", 12, 0, 0, 12, 100},
      {"Dummy Country", "L1", "F1", "", "", "", 2, 0, 0, 2, 100},
  };
  auto got = All("PopUpDonutFTE_temp");
  // The expected keys all differ, so equal counts and a hit for each of them leave no room for an
  // extra donut.
  ASSERT_EQ(got.size(), perLegal.size());
  for (const Want& w : perLegal) {
    auto it = std::find_if(got.begin(), got.end(), [&](const M& d) {
      return d.GetString("country") == w.country && d.GetString("legalentity") == w.legal &&
             d.GetString("teamfunctionname") == w.function;
    });
    ASSERT_NE(it, got.end()) << w.country << w.legal << w.function;
    const M& d = *it;
    const std::string at = w.country + "/" + w.legal + "/" + w.function;
    EXPECT_EQ(d.GetString("suppliertype"), w.type) << at;
    EXPECT_EQ(d.GetString("suppliertypeigs"), w.igs) << at;
    EXPECT_EQ(d.GetString("suppliertypeteams"), w.teams) << at;
    EXPECT_EQ(d.Get("fte").kind(), toolkit::Kind::Double) << at;
    EXPECT_EQ(*d.Get("fte").AsDouble(), w.fte) << at;
    EXPECT_EQ(*d.Get("fteigs").AsDouble(), w.fteigs) << at;
    EXPECT_EQ(*d.Get("fteteams").AsDouble(), w.fteteams) << at;
    EXPECT_EQ(*d.Get("notmapped").AsDouble(), w.notmapped) << at;
    // Compared exactly, so the order of the arithmetic matters: for F3, 1 / 3 * 100 gives the
    // listed 33.33333333333333, while 100 / 3 gives 33.333333333333336. The key's spelling is the
    // one the documents hold.
    EXPECT_EQ(*d.Get("notmappedprecentage").AsDouble(), w.percent) << at;
  }

  // Per country the legal entities add up: KE/F1 has 15 FTE and 7 of IGS.
  auto country = All("PopUpDonutFTECountry_temp");
  // The eight groups become seven, because F1 of L1 and F1 of L2 fold into one KE group.
  ASSERT_EQ(country.size(), 7u);
  for (const M& d : country) {
    EXPECT_FALSE(d.Has("legalentity"));
    if (d.GetString("country") == "KE" && d.GetString("teamfunctionname") == "F1") {
      EXPECT_EQ(d.GetFloat64("fte"), 15);
      EXPECT_EQ(d.GetFloat64("fteigs"), 7);
      // 15 - 7 leaves 8 FTE unmapped, and 8 / 15 * 100 is the expected share.
      EXPECT_EQ(*d.Get("notmappedprecentage").AsDouble(), 53.333333333333336);
    }
  }
}

TEST_F(GenerateSteps, FTEReadFunctionsGroupInTheDatabase) {
  Insert("RawOCIRTranche", {
      Raw({{"supplierlegalentity", Value("L1")}, {"servicefte", Value(1.0)}}),
      Raw({{"supplierlegalentity", Value("L1")}, {"servicefte", Value(2.0)}}),
      Raw({{"supplierlegalentity", Value("L2")}, {"servicefte", Value()}}),
      Raw({{"supplierlegalentity", Value("L2")}, {"servicefte", Value("x")}}),
  });
  Insert("FTECore", {FteRow("Dummy Country", "L", "F", Value(2)), FteRow("Dummy Country", "L", "F", Value(3))});
  std::string fail;
  auto conn = detail::StepConnection::Open(fail);
  ASSERT_TRUE(conn) << fail;

  auto igs = detail::getSuppTypeIGS(**conn, "RawOCIRTranche");
  ASSERT_TRUE(igs.cursor);
  ASSERT_EQ(igs.rows.size(), 2u);
  for (const M& r : igs.rows) {
    const M k = detail::GroupOf(r);
    EXPECT_EQ(k.Keys(), (Texts{"suppliercountry", "supplierlegalentity", "suppliertype", "functionname"}));
    if (k.GetString("supplierlegalentity") == "L1") {
      EXPECT_EQ(*r.Get("fte").AsDouble(), 3.0);
    } else {
      // L2 holds only a null and a text, which the database's sum skips. Such a group gives the
      // integer 0 and not a double, so code that reads "fte" has to take both kinds.
      EXPECT_EQ(r.Get("fte").kind(), toolkit::Kind::Int32);  // no number in the group
      EXPECT_EQ(r.GetInt("fte"), 0);
    }
  }
  auto igsC = detail::getSuppTypeIGSC(**conn, "RawOCIRTranche");
  ASSERT_EQ(igsC.rows.size(), 1u);
  EXPECT_EQ(*igsC.rows[0].Get("fte").AsDouble(), 3.0);
  EXPECT_TRUE(detail::getSuppTypeTeams(**conn, "RawOCIRTranche").rows.empty());

  // Team rows of placeholder countries count; integer sums stay integers.
  auto groups = detail::getFTEPupUp(**conn, "FTECore");
  ASSERT_EQ(groups.rows.size(), 1u);
  EXPECT_EQ(groups.rows[0].Get("fte").kind(), toolkit::Kind::Int32);
  EXPECT_EQ(groups.rows[0].GetInt("fte"), 5);
  // Whole documents come back here, so the two team rows stay apart, where the grouped read above
  // made one row of them with 2 + 3 = 5.
  EXPECT_EQ(detail::getLegalFTE(**conn, "FTECore").rows.size(), 2u);
  // A collection that doesn't exist still gives a cursor, just without rows. The FTE steps return
  // their no-cursor text only when the cursor itself is missing, so an empty source is no failure
  // to them.
  auto none = detail::getFTEPupUpC(**conn, "NoSuchCollection");
  EXPECT_TRUE(none.cursor);
  EXPECT_TRUE(none.rows.empty());
}

// ---- CEF assessment chart and menu ----

M CefRow(std::initializer_list<M::Entry> overrides) {
  // As the CEF extract holds it: no function type.
  M row{{"regionname", Value("AME")},
        {"countryname", Value("KE")},         {"receiverlegalentity", Value("L1")},
        {"categoryname", Value("Retail")},    {"subgroupname", Value("Payments - Cards")},
        {"subgroupid", Value("7")},           {"isactive", Value("Y")},
        {"criticalind", Value("Y")},          {"ceo", Value("CEO")},
        {"delegate", Value("DEL")},
        {"firmspecificestimatedmarketforretailfunctions", Value("High")},
        {"firmspecificestimatedmarketfornonretailfunctions", Value("Low")},
        {"firmspecificliabilities", Value("Some")},
        {"natureoffunctionimpact#ofcustomeraccounts", Value("Many")},
        {"natureoffunctionimpact#ofcustomerscounterparties", Value("Few")},
        {"natureoffunctionsupplyside#alternativeproviders", Value("None")}};
  return edition::testing::Overridden(row, overrides);
}

TEST_F(GenerateSteps, CEFAssessmentTotalsAmountsPerCriteriaKey) {
  // The first two rows share one key: both subgroup names come down to "Payments" once the part
  // from the dash on and the outer spaces are gone. The third differs in its retail text and so
  // has its own totals.
  Insert("rawcefreport", {
      CefRow({{"firmspecificassets", Value(10)}, {"firmspecifictradevolume", Value("0.125")},
              {"firmspecifictradevalue", Value("-0.125")}, {"firmspecificcommittedfacilitiesvalue", Value("abc")},
              {"subgroupid", Value("12.5")}, {"ceo", Value("A")}}),
      CefRow({{"subgroupname", Value("  Payments   - Other")}, {"firmspecificassets", Value(5)},
              {"firmspecificcommittedfacilitiesvalue", Value("")}, {"subgroupid", Value("12")}, {"ceo", Value("B")}}),
      CefRow({{"firmspecificestimatedmarketforretailfunctions", Value("x~y")}, {"firmspecificassets", Value(7.125)},
              {"firmspecificnotionaloutstandinginbookinglocation", Value(2.5)}, {"subgroupid", Value("letters")},
              {"functiontype", Value()}}),
  });
  ASSERT_EQ(CEFAssessment(), "oke");
  auto got = All("CEFAssessmentChart_temp");
  // Three rows give three documents: the two rows of the shared key are not folded into one, and
  // both documents carry the totals of the whole key, such as 10 + 5 = 15 for the assets.
  ASSERT_EQ(got.size(), 3u);
  int shared = 0;
  for (const M& d : got) {
    EXPECT_EQ(d.GetString("status"), "");
    EXPECT_EQ(d.GetString("subgroupname"), "Payments");
    EXPECT_EQ(d.GetString("receivercountry"), "KE");
    EXPECT_EQ(d.GetString("nonretailfunctions"), "Low");
    EXPECT_EQ(d.GetString("alternativeproviders"), "None");
    if (d.GetString("retailfunctions") == "High") {
      ++shared;
      EXPECT_DOUBLE_EQ(d.GetFloat64("assets"), 15);
      // Totals are rounded to two decimals with halves going away from zero: 0.125 becomes 0.13
      // and -0.125 becomes -0.13.
      EXPECT_DOUBLE_EQ(d.GetFloat64("tradevolume"), 0.13);
      EXPECT_DOUBLE_EQ(d.GetFloat64("tradevalue"), -0.13);
      EXPECT_DOUBLE_EQ(d.GetFloat64("committedfacilities"), 0);
      EXPECT_EQ(d.GetInt("sbgroupid"), 12);  // the last row of the key
      EXPECT_EQ(d.GetString("ceo"), "B");
    } else {
      // A "~" inside a text stays in its field.
      EXPECT_EQ(d.GetString("retailfunctions"), "x~y");
      EXPECT_EQ(d.GetString("liabilities"), "Some");
      EXPECT_DOUBLE_EQ(d.GetFloat64("assets"), 7.13);
      EXPECT_DOUBLE_EQ(d.GetFloat64("notionaloutstandingbookinglocation"), 2.5);
      EXPECT_EQ(d.GetInt("sbgroupid"), 0);
    }
  }
  EXPECT_EQ(shared, 2);
}

TEST_F(GenerateSteps, CEFAssessmentMenuBuildsTheSameTreeForEveryEntity) {
  // The products of the raw records: subgroup 7 only (8 is a service's).
  Insert("RawOCIRTranche_temp", {M{{"functiontype", Value("Product")}, {"subgroupid", Value("7")}},
                                 M{{"functiontype", Value("Service")}, {"subgroupid", Value("8")}}});
  // Six rows pass the product filter and three don't. The filter compares stored values together
  // with their kind, so the number 7 doesn't match the text "7" of the raw product.
  Insert("rawcefreport", {
      CefRow({}),                                                               // KE/L1 Retail Payments v
      CefRow({{"subgroupname", Value("Lending")}, {"criticalind", Value("N")}}),  // x
      CefRow({{"subgroupname", Value("Cash - A")}}),                            // one product "Cash"
      CefRow({{"subgroupname", Value("Cash - B")}}),
      CefRow({{"countryname", Value("UG")}, {"receiverlegalentity", Value("L2")}}),  // UG/L2 Retail Payments v
      CefRow({{"countryname", Value("UG")}, {"receiverlegalentity", Value("L2")}, {"categoryname", Value("Markets")},
              {"subgroupname", Value("FX")}, {"isactive", Value("y")}}),         // "-"
      CefRow({{"categoryname", Value("Ignored")}, {"subgroupid", Value("8")}}),  // a service
      CefRow({{"categoryname", Value("Ignored")}, {"subgroupid", Value("9")}}),  // no raw record
      CefRow({{"categoryname", Value("Ignored")}, {"subgroupid", Value(7)}}),    // not the stored kind
  });
  ASSERT_EQ(CEFAssessmentMenu("RawOCIRTranche_temp"), "oke");
  auto got = All("CEFAssessmentMenu_temp");
  ASSERT_EQ(got.size(), 2u);

  struct Cat {
    std::map<std::string, std::string> products;
    std::int64_t cef, noncef;
  };
  using Tree = std::map<std::string, Cat>;
  // Both entities get the categories and products found for either of them, with "-" where there
  // is no active row. Cash counts once for its two rows, so KE/L1 Retail has cef 2 (Payments and
  // Cash) and noncef 1 (Lending). FX of UG/L2 has isactive "y", which isn't taken as active: its
  // status is "-", but it still counts 1 in noncef, whereas FX of KE/L1, without a row, counts 0.
  const std::map<std::string, Tree> want = {
      {"KE/L1/AME",
       {{"Retail", {{{"Payments", "v"}, {"Lending", "x"}, {"Cash", "v"}}, 2, 1}},
        {"Markets", {{{"FX", "-"}}, 0, 0}}}},
      {"UG/L2/AME",
       {{"Retail", {{{"Payments", "v"}, {"Lending", "-"}, {"Cash", "-"}}, 1, 0}},
        {"Markets", {{{"FX", "-"}}, 0, 1}}}},
  };
  for (const M& d : got) {
    EXPECT_NE(d.Get("_id").AsObjectId(), nullptr);
    const std::string entity = d.GetString("country") + "/" + d.GetString("legal") + "/" + d.GetString("region");
    ASSERT_TRUE(want.count(entity)) << entity;
    const Tree& w = want.at(entity);
    const Value detailsValue = d.Get("details");
    const List* details = detailsValue.AsList();
    ASSERT_NE(details, nullptr);
    ASSERT_EQ(details->size(), w.size()) << entity;
    for (const Value& dv : details->items()) {
      const M cat = dv.ToMap();
      const std::string name = cat.GetString("categoryname");
      ASSERT_TRUE(w.count(name)) << name;
      const Cat& wc = w.at(name);
      EXPECT_EQ(cat.GetInt("cef"), wc.cef) << entity << " " << name;
      EXPECT_EQ(cat.GetInt("noncef"), wc.noncef) << entity << " " << name;
      std::map<std::string, std::string> products;
      const Value productsValue = cat.Get("detailsproduct");
      ASSERT_NE(productsValue.AsList(), nullptr);
      for (const Value& pv : productsValue.AsList()->items()) {
        const M p = pv.ToMap();
        // emplace fails for a field seen before, so a second "Cash" entry is caught here, although
        // the map alone would hide it.
        EXPECT_TRUE(products.emplace(p.GetString("field"), p.GetString("status")).second);
      }
      EXPECT_EQ(products, wc.products) << entity << " " << name;
    }
  }
}

}  // namespace
}  // namespace live::generate
