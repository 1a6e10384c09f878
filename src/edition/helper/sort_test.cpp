#include "edition/helper/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace edition {
namespace {

TEST(SortOrders, ByLengthComparesBytesNotLengths) {
  std::vector<std::string> v = {"b", "A", "ab", "a"};
  std::sort(v.begin(), v.end(), ByLength);
  EXPECT_EQ(v, (std::vector<std::string>{"A", "a", "ab", "b"}));
  // Bytes above 0x7f sort after every ASCII letter (unsigned comparison).
  EXPECT_TRUE(ByLength("z", "\xc3\xa9"));
  EXPECT_FALSE(ByLength("\xc3\xa9", "z"));
}

TEST(SortOrders, ByNumberRanksByValueThenLabelAndIgnoresCount) {
  std::vector<WorstValidatedStruct> v = {
      {"Zambia", 50, 1}, {"Angola", 50, 9}, {"Kenya", 10, 3}, {"Chad", 75, 0}};
  std::sort(v.begin(), v.end(), ByNumber);
  std::vector<std::string> order;
  for (const auto& r : v) order.push_back(r.Country);
  EXPECT_EQ(order, (std::vector<std::string>{"Kenya", "Angola", "Zambia", "Chad"}));

  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return ByNumber(b, a); });
  order.clear();
  for (const auto& r : v) order.push_back(r.Country);
  EXPECT_EQ(order, (std::vector<std::string>{"Chad", "Zambia", "Angola", "Kenya"}));

  const WorstValidatedStruct x{"Same", 1, 1}, y{"Same", 1, 2};
  EXPECT_FALSE(ByNumber(x, y));
  EXPECT_FALSE(ByNumber(y, x));
  const WorstValidatedStruct nan{"Nan", std::nan(""), 0};
  EXPECT_FALSE(ByNumber(nan, x));
  EXPECT_FALSE(ByNumber(x, nan));
}

TEST(SortOrders, ByStringsRanksByTextThenCount) {
  std::vector<AnalyticUser> v = {{"2026-01-02", "a", 3}, {"2026-01-02", "b", 1}, {"2026-01-01", "c", 7}};
  std::sort(v.begin(), v.end(), ByStrings);
  EXPECT_EQ(v[0].OtherInfo, "c");
  EXPECT_EQ(v[1].OtherInfo, "b");
  EXPECT_EQ(v[2].OtherInfo, "a");
}

TEST(SortOrders, DistinctArrayKeepsFirstOccurrencesInOrder) {
  struct Case {
    std::vector<std::string> in, out;
  };
  const std::vector<Case> cases = {
      {{"x", "y", "x", "z", "y"}, {"x", "y", "z"}},
      {{}, {}},
      {{"a", "A"}, {"a", "A"}},
      {{"a ", "a", "a "}, {"a ", "a"}},
  };
  for (Case c : cases) {
    DistinctArray(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

}  // namespace
}  // namespace edition

TEST(SortOrders, ByTkm2RanksRowsByCountryBytesMissingFirst) {
  using toolkit::M;
  using toolkit::Value;
  std::vector<M> rows = {M{{"Country", Value("india")}}, M{{"Country", Value("INDIA")}},
                         M{{"Other", Value("x")}}, M{{"Country", Value(std::string("\xC3\x89GYPTE"))}},
                         M{{"Country", Value("BAHRAIN")}}};
  std::sort(rows.begin(), rows.end(), edition::ByTkm2);
  std::vector<std::string> got;
  for (const M& r : rows) got.push_back(r.GetString("Country"));
  // Missing reads "", capitals before small letters, bytes above 0x7F last.
  EXPECT_EQ(got, (std::vector<std::string>{"", "BAHRAIN", "INDIA", "india", "\xC3\x89GYPTE"}));
  EXPECT_FALSE(edition::ByTkm2(M{{"Country", Value("A")}}, M{{"Country", Value("A")}}));
}
