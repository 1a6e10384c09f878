/*
 * Checks the scope rule, the per-scope tally, the asset counts and the group keys on small
 * hand-made inputs. Tallies are filled through Add and then read through Lists or Rows. The asset
 * key functions get a match that they may extend, so the match is compared after the call as well.
 * Asset results are compared as JSON text, which pins the order of the rows too.
 */
#include "edition/analysis/providers.h"

#include <gtest/gtest.h>

#include "toolkit/bytes.h"

namespace edition::analysis {
namespace {

// The entity is looked at before the type, so the Teams row of "Aldermoor Global Business
// Services" is "gbs", while the lower-case spelling misses that test and falls through to
// "inentity". A trailing space in "Aldermoor Bank " or a type of "igs" is enough to end in
// "other".
TEST(ProviderScope, FirstTestThatHoldsDecides) {
  struct Case {
    const char* le;
    const char* type;
    const char* country;
    const char* scope;
  };
  const Case cases[] = {
      {"Zediv Services Ltd", "IGS", "INDIA", "gbs"},
      {"Aldermoor Global Business Services", "Teams", "INDIA", "gbs"},
      {"global business services", "Teams", "INDIA", "inentity"},
      {"Aldermoor Bank", "IGS", "SINGAPORE", "intra"},
      {"Aldermoor Bank", "IGS", "UNITED STATES OF AMERICA", "intra"},
      {"Aldermoor Bank", "IGS", "INDIA", "other"},
      {"Aldermoor Bank ", "IGS", "SINGAPORE", "other"},
      {"Aldermoor Bank", "igs", "SINGAPORE", "other"},
      {"Other Bank", "IGS", "SINGAPORE", "other"},
      {"", "Systems", "", "other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProviderScope(c.le, c.type, c.country), c.scope) << c.le << "/" << c.type << "/" << c.country;
  }
}

// Retail Products totals 3 + 2 = 5 and ties with Transaction Banking, so the later name comes
// first. "At" equals the threshold of 0.44 and is dropped, "Above" at 0.45 stays.
TEST(ScopeTally, ThresholdIsStrictAndTiesGoByNameDescending) {
  ScopeTally t;
  t.Add("Retail Products", "gbs", 3);
  t.Add("Retail Products", "inentity", 2);
  t.Add("Transaction Banking", "other", 5);
  t.Add("At", "intra", 0.44);
  t.Add("Above", "intra", 0.45);
  const toolkit::M lists = t.Lists(0.44);
  // Threshold and order go by the total, so the four lists hold the same names in the same order,
  // even where a name has no amount in that scope.
  for (const char* scope : {"gbs", "intra", "inentity", "other"}) {
    const toolkit::Value v = lists.Get(scope);
    const toolkit::List* l = v.AsList();
    ASSERT_TRUE(l);
    ASSERT_EQ(l->size(), 3u) << scope;
    EXPECT_EQ(l->at(0).ToMap().GetString("Country"), "Transaction Banking");
    EXPECT_EQ(l->at(1).ToMap().GetString("Country"), "Retail Products");
    EXPECT_EQ(l->at(2).ToMap().GetString("Country"), "Above");
  }
  // Index 1 is Retail Products in each list. Its Count follows the list, 3 in gbs and 2 in
  // inentity, while its Value stays 5 even in intra, where it has no amount.
  auto second = [&lists](const char* scope) {
    const toolkit::Value v = lists.Get(scope);
    return v.AsList()->at(1).ToMap();
  };
  EXPECT_EQ(second("gbs").GetFloat64("Count"), 3);
  EXPECT_EQ(second("inentity").GetFloat64("Count"), 2);
  EXPECT_EQ(second("intra").GetFloat64("Value"), 5);
}

TEST(Assets, CountsAreDistinctAndOnlySystemsSplitByTheirFlag) {
  using toolkit::M;
  using toolkit::Value;
  const auto key = [](const char* building, const char* hub, const char* supplier, const char* flag,
                      const char* type) {
    return M{{"buildingid", Value(building)}, {"systemshublocation", Value(hub)},
             {"supplierid", Value(supplier)}, {"systemexternalyn", Value(flag)},
             {"suppliertype", Value(type)}};
  };
  AssetCounts counts;
  counts.Add(key("B1", "H1", "S1", "Y", "Systems"));
  counts.Add(key("B1", "H2", "S1", "Y", "Systems"));  // the same external system again
  counts.Add(key("B2", "H2", "S2", "N", "Systems"));
  counts.Add(key("B3", "H1", "S3", "Y", "IGS"));      // flagged, but not a system
  counts.Add(key("B3", "H1", "S4", "NULL", "Systems"));
  // The missing building, hub and supplier each count as one more distinct value: 4 buildings with
  // B1 to B3, 3 centres with H1 and H2, 2 internal systems with S2. S4, flagged "NULL", is in
  // neither system count.
  counts.Add(M{{"suppliertype", Value("Systems")}, {"systemexternalyn", Value("N")}});
  EXPECT_EQ(toolkit::JsonString(counts.Rows()),
            R"([{"Count":4,"_id":"Buildings"},{"Count":3,"_id":"Data Centers"},)"
            R"({"Count":1,"_id":"External Systems"},{"Count":2,"_id":"Internal Systems"}])");
  EXPECT_EQ(toolkit::JsonString(AssetCounts().Rows()),
            R"([{"Count":0,"_id":"Buildings"},{"Count":0,"_id":"Data Centers"},)"
            R"({"Count":0,"_id":"External Systems"},{"Count":0,"_id":"Internal Systems"}])");
}

TEST(Assets, TheBarNamedPicksTheListsKeyAndNarrowsTheSystems) {
  using toolkit::M;
  using toolkit::Value;
  // Shared by both tables; the detail cases leave sort empty and their loop does not check it.
  struct Case {
    const char* flag;
    const char* key;
    const char* sort;
    const char* match;  // the match after, from {"active":"Y"}
  };
  const Case modal[] = {
      {"Buildings", R"({"buildingid":"$buildingid","buildingname":"$buildingname"})", "_id.buildingid",
       R"({"active":"Y"})"},
      {"Data Centers", R"({"systemshublocation":"$systemshublocation"})", "_id.systemshublocation",
       R"({"active":"Y"})"},
      {"External System", R"({"supplierid":"$supplierid","suppliername":"$suppliername"})",
       "_id.supplierid", R"({"active":"Y","suppliertype":"Systems","systemexternalyn":"Y"})"},
      {"External Systems", R"({"supplierid":"$supplierid","suppliername":"$suppliername"})",
       "_id.supplierid", R"({"active":"Y","suppliertype":"Systems","systemexternalyn":"N"})"},
      {"", R"({"supplierid":"$supplierid","suppliername":"$suppliername"})", "_id.supplierid",
       R"({"active":"Y","suppliertype":"Systems","systemexternalyn":"N"})"},
  };
  for (const Case& c : modal) {
    // Built anew for each case, because the call may add to it and a leftover filter would show in
    // the next case.
    M match{{"active", Value("Y")}};
    const AssetListKey list = ModalAssetKey(c.flag, match);
    EXPECT_EQ(toolkit::JsonString(list.key), c.key) << c.flag;
    EXPECT_EQ(list.sort, c.sort) << c.flag;
    EXPECT_EQ(toolkit::JsonString(Value(match)), c.match) << c.flag;
  }
  const Case detail[] = {
      {"BLD", R"({"buildingid":"$buildingid","buildingname":"$buildingname"})", "", R"({"active":"Y"})"},
      {"DC", R"({"hublocationcountry":"$hublocationcountry","systemshublocation":"$systemshublocation"})",
       "", R"({"active":"Y"})"},
      {"ES", R"({"supplierid":"$supplierid","suppliername":"$suppliername"})", "",
       R"({"active":"Y","suppliertype":"Systems","systemexternalyn":"Y"})"},
      {"IS", R"({"supplierid":"$supplierid","suppliername":"$suppliername"})", "",
       R"({"active":"Y","suppliertype":"Systems","systemexternalyn":"N"})"},
      {"bld", "{}", "", R"({"active":"Y"})"},
  };
  for (const Case& c : detail) {
    M match{{"active", Value("Y")}};
    EXPECT_EQ(toolkit::JsonString(DetailAssetKey(c.flag, match)), c.key) << c.flag;
    EXPECT_EQ(toolkit::JsonString(Value(match)), c.match) << c.flag;
  }
  // A grouped row's key reads the fields under "_id".
  EXPECT_EQ(toolkit::JsonString(FieldsKey({"b", "a"}, "$_id.")), R"({"a":"$_id.a","b":"$_id.b"})");
}

}  // namespace
}  // namespace edition::analysis
