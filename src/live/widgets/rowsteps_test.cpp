/*
 * Runs the FMI tooltip and building-location steps against a scratch database and checks the
 * documents they leave. Each test inserts raw rows, calls the step by collection name, expects the
 * text "success", then reads the "_temp" collection back with All. The returned text matters
 * because a step reports a database error as text. Second runs on the same or on empty input show
 * that a step replaces its staging rows instead of adding to them.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/widgets/steps.h"
#include "live/widgets/testdb.h"

namespace live::widgets {
namespace {

using toolkit::M;
using toolkit::Value;

constexpr const char* kRowRaw = "RawOCIRTranche";

// Builds a row that counts as an "Internal Direct" dependency of supplier F1, so a test names only
// the fields that matter to its case.
M Fmi(const std::vector<M::Entry>& over) {
  M m{{"receivercountry", "FRANCE"},     {"receiverlegalentity", "BANK FR"},
      {"suppliercountry", "FRANCE"},     {"supplierlegalentity", "BANK FR"},
      {"categoryname_", "Markets"},      {"suppliertype", "FMI"},
      {"functionname", "Clearing"},      {"parentprocessname", "Post Trade"},
      {"suppliername", "CCP One"},       {"legalcontractsignatory", "BANK FR"},
      {"FMI_CATEGORY_NAME", "CCP"},      {"FMI_Access_Type", "Direct"},
      {"supplierid", "F1"},              {"subgroupid", "SG1"},
      {"servicefte", 1.0},               {"FMI_Transaction_Amount", 100.0},
      {"FMI_Transaction_Volume", 10.0},  {"active", "Y"}};
  // Set has to replace the default under the same key: Fmi({{"supplierid", "F2"}}) differs from
  // Fmi({}) in that one field.
  for (const auto& [k, v] : over) m.Set(k, v);
  return m;
}

using RowStepsTest = testing::StepDatabase;

// In these rows access "Direct" gives Internal and "Third Party" gives External. The second word
// is Direct while supplier country and legal entity equal the receiver's, and Indirect once either
// differs. Vendor names come from FMI_TPS rows whose subgroupid equals the dependency's
// supplierid.
TEST_F(RowStepsTest, FmiTooltipClassifiesAndSumsDependencies) {
  Insert(kRowRaw, {
      Fmi({}),
      Fmi({{"servicefte", 2.0}, {"FMI_Transaction_Amount", 0.1234567}}),  // same keys: summed
      Fmi({{"supplierlegalentity", "BANK DE"}, {"supplierid", "F2"}}),    // Internal Indirect
      Fmi({{"FMI_Access_Type", "Third Party"}, {"supplierid", "F3"}}),    // External Direct
      Fmi({{"FMI_Access_Type", "Third Party"}, {"suppliercountry", "GERMANY"},
           {"supplierid", "F4"}}),                                        // External Indirect
      Fmi({{"FMI_Access_Type", "Indirect"}, {"supplierid", "F5"}}),        // other access: out
      Fmi({{"active", "N"}, {"supplierid", "F6"}}),                        // inactive: out
      // Vendor names by subgroup, inactive rows included.
      Fmi({{"suppliertype", "FMI_TPS"}, {"subgroupid", "F1"}, {"suppliername", "Vendor A"},
           {"active", "N"}}),
      Fmi({{"suppliertype", "FMI_TPS"}, {"subgroupid", "F3"}, {"suppliername", "Vendor C"}}),
  });
  // A row left by an interrupted run does not stay beside the new ones.
  Insert("TooltipMapFMI_temp", {M{{"receivercountry", "OLD"}}});
  EXPECT_EQ(TooltipMapFMI(kRowRaw), "success");
  std::vector<M> docs = All("TooltipMapFMI_temp");
  // The two F1 rows merge into one, and F2, F3 and F4 give one each. F5, F6, the two FMI_TPS rows
  // and the old staging row give none.
  ASSERT_EQ(docs.size(), 4u);
  std::map<std::string, M> bySupplier;
  // A second document for a supplier would overwrite the first here, so the count is asserted
  // before.
  for (const M& d : docs) bySupplier[d.GetString("supplierid")] = d;
  const M f1 = bySupplier["F1"];
  EXPECT_EQ(f1.GetString("classification"), "Internal Direct");
  EXPECT_EQ(f1.GetString("vendorname"), "Vendor A");
  EXPECT_DOUBLE_EQ(f1.GetFloat64("fte"), 3.0);
  // Asserted, not expected, because the next line dereferences the result. The sum is 100.0 +
  // 0.1234567 = 100.1234567, stored as 100.123457.
  ASSERT_TRUE(f1.Get("FMI_Transaction_Amount").AsDouble());  // rounded to six decimals
  EXPECT_DOUBLE_EQ(*f1.Get("FMI_Transaction_Amount").AsDouble(), 100.123457);
  EXPECT_DOUBLE_EQ(f1.GetFloat64("FMI_Transaction_Volume"), 20.0);
  EXPECT_TRUE(f1.Get("_id").AsObjectId());
  EXPECT_EQ(f1.GetString("FMI_CATEGORY_NAME"), "CCP");
  EXPECT_EQ(bySupplier["F2"].GetString("classification"), "Internal Indirect");
  // No FMI_TPS row has subgroup F2, and the dependency is still kept, with its vendor name reading
  // as empty.
  EXPECT_EQ(bySupplier["F2"].GetString("vendorname"), "");
  EXPECT_EQ(bySupplier["F3"].GetString("classification"), "External Direct");
  EXPECT_EQ(bySupplier["F3"].GetString("vendorname"), "Vendor C");
  EXPECT_EQ(bySupplier["F4"].GetString("classification"), "External Indirect");

  // Running again gives the same rows, not twice as many.
  EXPECT_EQ(TooltipMapFMI(kRowRaw), "success");
  EXPECT_EQ(All("TooltipMapFMI_temp").size(), 4u);

  // Input without any FMI row still succeeds and clears the four rows of the run before.
  Insert("noFmi", {Fmi({{"suppliertype", "TPS"}})});
  EXPECT_EQ(TooltipMapFMI("noFmi"), "success");
  EXPECT_TRUE(All("TooltipMapFMI_temp").empty());
}

TEST_F(RowStepsTest, FmiTooltipKeepsEveryDependencyPastOneWritesWorth) {
  // More dependencies than one write holds, and a last write left part full:
  // each one comes out once, with its own sums.
  constexpr int kSuppliers = 2 * 1000 + 7;
  std::vector<M> rows;
  // Distinct supplier ids keep the 2007 rows from being grouped together, and the FTE equal to the
  // index shows whose sums a document carries.
  for (int i = 0; i < kSuppliers; ++i) {
    rows.push_back(Fmi({{"supplierid", "S" + std::to_string(i)}, {"servicefte", double(i)}}));
  }
  Insert(kRowRaw, rows);
  EXPECT_EQ(TooltipMapFMI(kRowRaw), "success");
  std::vector<M> docs = All("TooltipMapFMI_temp");
  ASSERT_EQ(docs.size(), std::size_t(kSuppliers));
  std::map<std::string, double> fte;
  // Adding instead of assigning makes a repeated document show as a doubled FTE. With 2007
  // documents and 2007 distinct ids, none is missing or repeated.
  for (const M& d : docs) fte[d.GetString("supplierid")] += d.GetFloat64("fte");
  ASSERT_EQ(fte.size(), std::size_t(kSuppliers));
  // These are the first index, those on either side of 1000 and 2000, and the last, 2006.
  for (int i : {0, 999, 1000, 1999, 2000, kSuppliers - 1}) {
    EXPECT_DOUBLE_EQ(fte["S" + std::to_string(i)], double(i)) << i;
  }
}

// Covers the three sources of a building's coordinates: its own row, the "MasterNull" row of its
// country when the name is "NULL", and 0 when it has none.
TEST_F(RowStepsTest, BuildingsTakeNullCoordinatesFromTheMasterTable) {
  Insert("MasterNull", {
      M{{"buildingname", "NULL"}, {"country", "FRANCE"}, {"latitude", 48.8566},
        {"longitude", 2.3522}},
      M{{"buildingname", "NULL"}, {"country", "SPAIN"}, {"latitude", "40.4168"},
        {"longitude", "-3.7038"}},  // texts read as numbers
  });
  Insert("FTECore", {
      M{{"buildingname", "Tower A"}, {"country", "FRANCE"}, {"latitude", 1.0}, {"longitude", 2.0}},
      M{{"buildingname", "Tower A"}, {"country", "FRANCE"}, {"latitude", 1.0}, {"longitude", 2.0}},
      M{{"buildingname", "Tower A"}, {"country", "FRANCE"}, {"latitude", 1.5}, {"longitude", 2.0}},
      M{{"buildingname", "NULL"}, {"country", "FRANCE"}, {"latitude", 0.0}, {"longitude", 0.0}},
      M{{"buildingname", "NULL"}, {"country", "SPAIN"}},
      M{{"buildingname", "NULL"}, {"country", "ITALY"}},  // no master row: _id alone
      M{{"buildingname", "null"}, {"country", "ITALY"}, {"latitude", 41.9}, {"longitude", 12.5}},
      M{{"buildingname", "Annex"}, {"country", "ITALY"}},  // no coordinates: 0
  });
  EXPECT_EQ(BuildingLocation("FTECore"), "success");
  std::vector<M> docs = All("BuildingLocation_temp");
  // Eight rows give seven documents: the two identical Tower A rows collapse into one, while the
  // one at latitude 1.5 stays apart.
  ASSERT_EQ(docs.size(), 7u);
  int towers = 0, bare = 0;
  std::map<std::string, M> byPlace;
  for (const M& d : docs) {
    EXPECT_TRUE(d.Get("_id").AsObjectId());
    // A document of one member holds just its _id, which is the "NULL" building in ITALY.
    if (d.size() == 1) {
      ++bare;
      continue;
    }
    if (d.GetString("buildingname") == "Tower A") {
      ++towers;
      continue;
    }
    // The name keeps its case in the key, since "NULL" and "null" are different buildings to the
    // step.
    byPlace[d.GetString("buildingname") + "/" + d.GetString("country")] = d;
  }
  EXPECT_EQ(towers, 2);
  EXPECT_EQ(bare, 1);
  // The master's latitude wins over the 0.0 in the building's own row.
  EXPECT_DOUBLE_EQ(byPlace["NULL/FRANCE"].GetFloat64("latitude"), 48.8566);
  EXPECT_DOUBLE_EQ(byPlace["NULL/SPAIN"].GetFloat64("longitude"), -3.7038);
  // The master holds this longitude as the text "-3.7038", so the stored type is checked as well
  // as the number.
  EXPECT_TRUE(byPlace["NULL/SPAIN"].Get("longitude").AsDouble());
  EXPECT_DOUBLE_EQ(byPlace["null/ITALY"].GetFloat64("latitude"), 41.9);
  EXPECT_DOUBLE_EQ(byPlace["Annex/ITALY"].GetFloat64("latitude"), 0.0);
  // The key itself must be stored, not merely read as 0.
  EXPECT_TRUE(byPlace["Annex/ITALY"].Has("longitude"));

  EXPECT_EQ(BuildingLocation("FTECore"), "success");
  EXPECT_EQ(All("BuildingLocation_temp").size(), 7u);
  // This test puts no rows into "empty", yet the step succeeds and removes the seven earlier
  // documents.
  EXPECT_EQ(BuildingLocation("empty"), "success");
  EXPECT_TRUE(All("BuildingLocation_temp").empty());
}

}  // namespace
}  // namespace live::widgets
