#include "edition/analysis/providers.h"

#include <gtest/gtest.h>

namespace edition::analysis {
namespace {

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

TEST(ScopeTally, ThresholdIsStrictAndTiesGoByNameDescending) {
  ScopeTally t;
  t.Add("Retail Products", "gbs", 3);
  t.Add("Retail Products", "inentity", 2);
  t.Add("Transaction Banking", "other", 5);
  t.Add("At", "intra", 0.44);
  t.Add("Above", "intra", 0.45);
  const toolkit::M lists = t.Lists(0.44);
  for (const char* scope : {"gbs", "intra", "inentity", "other"}) {
    const toolkit::Value v = lists.Get(scope);
    const toolkit::List* l = v.AsList();
    ASSERT_TRUE(l);
    ASSERT_EQ(l->size(), 3u) << scope;
    EXPECT_EQ(l->at(0).ToMap().GetString("Country"), "Transaction Banking");
    EXPECT_EQ(l->at(1).ToMap().GetString("Country"), "Retail Products");
    EXPECT_EQ(l->at(2).ToMap().GetString("Country"), "Above");
  }
  auto second = [&lists](const char* scope) {
    const toolkit::Value v = lists.Get(scope);
    return v.AsList()->at(1).ToMap();
  };
  EXPECT_EQ(second("gbs").GetFloat64("Count"), 3);
  EXPECT_EQ(second("inentity").GetFloat64("Count"), 2);
  EXPECT_EQ(second("intra").GetFloat64("Value"), 5);
}

}  // namespace
}  // namespace edition::analysis
