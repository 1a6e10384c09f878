#include "edition/analysis/summarybox.h"

#include <gtest/gtest.h>

namespace edition::analysis {
namespace {

TEST(SummaryBoxNames, CollectionAndSubtraction) {
  struct Case {
    const char* box;
    const char* collection;
    bool subtracts;
  };
  const Case cases[] = {
      {"Resolution", "dataocirtrancesummarybox_Resolution", false},
      {"resolution", "dataocirtrancesummarybox", false},
      {"", "dataocirtrancesummarybox", false},
      {"Contract", "dataocirtrancesummarybox_Contract", true},
      {"Level1Process", "dataocirtrancesummarybox_Level1Process", true},
      {"CEF", "dataocirtrancesummarybox_CEF", false},
      {"FTE", "dataocirtrancesummarybox_FTE", false},
      {"FMIS", "dataocirtrancesummarybox_FMIS", false},
      {"Buildings ", "dataocirtrancesummarybox", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summaryBoxCollection(c.box), c.collection) << c.box;
    EXPECT_EQ(subtractsNecessary(c.box), c.subtracts) << c.box;
  }
}

TEST(SummaryBoxFolds, SystemsRowsWithoutAFlagCountNowhere) {
  RawSummaryFold f("");
  f.Add(toolkit::M{{"suppliertype", toolkit::Value("Systems")}});
  f.Add(toolkit::M{{"suppliertype", toolkit::Value("Systems")},
                   {"systemexternalyn", toolkit::Value("Y")},
                   {"contractresolutioncritical", toolkit::Value("N")}});
  const toolkit::M res = f.Result().Get("Resolution").ToMap();
  EXPECT_TRUE(res.Get("necessary").IsNil());
  EXPECT_EQ(res.GetInt("notnecessary"), 1);
}

TEST(SummaryBoxFolds, DistinctBoxesTakeLoneValuesAndSkipEmptyFigures) {
  CollectionBoxFold f("Suppliers", false);
  f.Add(toolkit::M{{"necessary", toolkit::Value("A")}, {"notnecessary", toolkit::Value(0)}});
  f.Add(toolkit::M{{"necessary", toolkit::Value(toolkit::List{toolkit::Value("A"), toolkit::Value("")})},
                   {"notnecessary", toolkit::Value(toolkit::List{toolkit::Value(2), toolkit::Value("2")})}});
  const toolkit::M r = f.Result();
  EXPECT_EQ(r.GetInt("necessary"), 2);
  EXPECT_EQ(r.Get("notnecessary").AsInt64() ? *r.Get("notnecessary").AsInt64() : 99, -1);
}

}  // namespace
}  // namespace edition::analysis
