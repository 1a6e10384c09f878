/*
 * Checks the number forms against exact texts, running each table value through both the shortest
 * and the JSON form so that their different exponent limits show side by side.
 */
#include "toolkit/numfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace toolkit {
namespace {

struct Case {
  double in;
  const char* shortest;
  const char* json;
};

TEST(NumFmt, ShortestAndJsonForms) {
  // 1e6 and 0.00001 are where the shortest form alone turns to an exponent; at 1e21 and 0.0000001
  // the JSON form has turned too. 0.1 + 0.2 needs 17 digits to read back exactly.
  const Case cases[] = {
      {0, "0", "0"},
      {2, "2", "2"},
      {12.5, "12.5", "12.5"},
      {-0.25, "-0.25", "-0.25"},
      {123456, "123456", "123456"},
      {1e6, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "0.00001"},
      {0.000001, "1e-06", "0.000001"},
      {0.0000001, "1e-07", "1e-7"},
      {1e20, "1e+20", "100000000000000000000"},
      {1e21, "1e+21", "1e+21"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {-1.5e300, "-1.5e+300", "-1.5e+300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortest);
    EXPECT_EQ(FormatFloatShortest(c.in), c.shortest);
    EXPECT_EQ(FormatFloatJSON(c.in), c.json);
  }
}

TEST(NumFmt, FixedAndSpecialValues) {
  EXPECT_EQ(FormatFloatFixed(12.5), "12.500000");
  EXPECT_EQ(FormatFloatFixed(-0.25), "-0.250000");
  EXPECT_EQ(FormatFloatFixed(2.0, 2), "2.00");
  EXPECT_EQ(FormatFloatShortest(std::nan("")), "NaN");
  EXPECT_EQ(FormatFloatShortest(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatFloatFixed(-std::numeric_limits<double>::infinity()), "-Inf");
}

}  // namespace
}  // namespace toolkit
