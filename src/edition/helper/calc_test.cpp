#include "edition/helper/calc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(RoundOn, TableOfEdgeCases) {
  struct Case {
    double val, on;
    int places;
    double want;
  };
  // Expected values worked out by hand from the rule (scale, compare the
  // signed fraction, ceil or floor, unscale).
  const Case cases[] = {
      {2.5, 0.5, 0, 3},        {2.4999, 0.5, 0, 2},   {7, 0.5, 0, 7},
      {1.005, 0.5, 2, 1},      // 1.005 * 100 is just below 100.5
      {2.345, 0.5, 2, 2.35},   {-2.5, 0.5, 0, -3},    {-2.4, 0.5, 0, -3},
      {-2, 0.5, 0, -2},        {1234.5, 0.5, -1, 1230}, {0.1, 0, 0, 1},
      {0.9, 1, 0, 0},          {0, 0.5, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(edition::Round(c.val, c.on, c.places), c.want)
        << c.val << " on " << c.on << " at " << c.places;
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(edition::Round(inf, 0.5, 0), inf);
  EXPECT_EQ(edition::Round(-inf, 0.5, 0), -inf);
  EXPECT_TRUE(std::isnan(edition::Round(std::nan(""), 0.5, 0)));
}

}  // namespace
