/*
 * Tables of inputs and expected results for the cast conversions: values to text, to integers and
 * to floating numbers, and dates to and from text. Each case runs in a loop under SCOPED_TRACE, so
 * a failure names its row. Many rows pin down quiet fallbacks, where an unsupported kind or
 * unreadable text gives an empty or zero result and not an error.
 */
#include "cast/cast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace cast {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::ObjectId;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CastToString, DefaultForm) {
  ObjectId id;
  id.bytes.fill(0x1f);
  struct Case {
    const char* name;
    Value in;
    std::string want;
  };
  // Floating numbers take their shortest form, which changes to an exponent for large and small
  // values: 1234567.0 but not 12.5. The last six rows are kinds without a text form here, and
  // unsigned integers are among them although signed ones are written out.
  const std::vector<Case> cases = {
      {"whole float", Value(2.0), "2"},
      {"large float", Value(1234567.0), "1.234567e+06"},
      {"small float", Value(0.00001), "1e-05"},
      {"float", Value(12.5), "12.5"},
      {"negative float", Value(-0.25), "-0.25"},
      {"shortest", Value(0.1), "0.1"},
      {"int", Value(-3), "-3"},
      {"int64", Value(std::int64_t(1) << 40), "1099511627776"},
      {"text", Value("abc"), "abc"},
      {"object id as plain text", Value(id), "1f1f1f1f1f1f1f1f1f1f1f1f"},
      {"unsigned", Value(7u), ""},
      {"bool", Value(true), ""},
      {"nil", Value(), ""},
      {"map", Value(M{{"a", 1}}), ""},
      {"list", Value(List{1}), ""},
      {"time", Value(Time::FromCivil(2017, 1, 5)), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToString(c.in), c.want);
  }
}

TEST(CastNumbers, ToIntAndToF64) {
  struct Case {
    const char* name;
    Value in;
    std::string_view mode;
    std::int64_t want;
  };
  // Text takes two routes. With a point it is parsed as a floating number and then rounded, so
  // "7.5" gives 8 under RoundAuto. Without one it goes to the toolkit's integer conversion, which
  // is why "1e3" gives 0 and not 1000.
  const std::vector<Case> cases = {
      {"unsigned gives 0", Value(7u), "", 0},
      {"text with point", Value("7.5"), "RoundAuto", 8},
      {"text", Value("12"), "", 12},
      {"exponent without point", Value("1e3"), "", 0},
      {"float no mode", Value(-2.7), "", -2},
      {"float down", Value(2.7), "RoundDown", 2},
      {"float up", Value(2.1), "RoundUp", 3},
      {"int", Value(5), "RoundAuto", 5},
      {"bool", Value(true), "", 0},
      {"not a number", Value("x.y"), "RoundAuto", 0},
      // Without a mode, infinity stays infinite and saturates.
      {"infinite text", Value("1.0e400"), "", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToInt(c.in, c.mode), c.want);
  }

  EXPECT_TRUE(std::isnan(ToF64(Value(kNaN), 2, "")));
  EXPECT_TRUE(std::isnan(ToF64(Value("nan"), 2, "")));
  EXPECT_EQ(ToF64(Value("-inf"), 0, ""), -std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(ToF64(Value("3.14159"), 2, "RoundUp"), 3.15);
  // The double nearest to 1.005 lies slightly below it, so the second decimal rounds down.
  EXPECT_DOUBLE_EQ(ToF64(Value(1.005), 2, "RoundAuto"), 1.0);
  // Mode names are case-sensitive. An unknown one counts as no mode, and the value comes back
  // unrounded.
  EXPECT_DOUBLE_EQ(ToF64(Value(3.14159), 2, "roundauto"), 3.14159);
  EXPECT_EQ(ToF64(Value("abc"), 2, ""), 0);
  EXPECT_EQ(ToF64(Value(7u), 0, ""), 0);
  // A half rounds away from zero, so -2.5 becomes -3.
  EXPECT_DOUBLE_EQ(RoundingAuto64(-2.5, 0), -3);
  EXPECT_DOUBLE_EQ(RoundingDown64(3.14159, 3), 3.141);
  EXPECT_DOUBLE_EQ(RoundingUp64(3.14159, 3), 3.142);
}

TEST(CastDates, Date2String) {
  struct Case {
    Time t;
    const char* format;
    const char* want;
  };
  const Time jan5 = Time::FromCivil(2017, 1, 5);
  // An empty format means the default one. Single letters write no leading zero, as in 5/1/17 or
  // 9:05. In the last row 23:30 plus 3600 seconds passes midnight, so the date moves on as well.
  const std::vector<Case> cases = {
      {jan5, "", "05-Jan-2017"},
      {jan5, "yyyyMMdd", "20170105"},
      {jan5, "DD-MM-YYYY", "05-01-2017"},
      {jan5, "D/M/yy", "5/1/17"},
      {Time::FromCivil(2017, 1, 5, 9, 5), "H:mm", "9:05"},
      {Time::FromCivil(2017, 1, 5, 0, 5), "H:mm", "0:05"},
      {Time::FromCivil(2017, 1, 5, 14, 5), "H:mm", "14:05"},
      {Time::FromCivil(2017, 1, 5, 14, 5, 9), "dd MMMM yyyy hh:mm:ss A T",
       "05 January 2017 02:05:09 PM UTC"},
      // Written in the time's own zone.
      {Time::FromCivil(2017, 1, 5, 23, 30).InFixed(3600), "dd-MM-yyyy HH:mm", "06-01-2017 00:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Date2String(c.t, c.format), c.want);
  }
  EXPECT_EQ(DefaultDateFormat, "dd-MMM-yyyy");
}

TEST(CastDates, String2Date) {
  struct Case {
    const char* text;
    const char* format;
    Time want;
  };
  // The last text has its year where the format expects the day; such a mismatch gives the zero
  // time.
  const std::vector<Case> cases = {
      {"05-12-2017", "DD-MM-YYYY", Time::FromCivil(2017, 12, 5)},
      {"5/1/2017", "D/M/yyyy", Time::FromCivil(2017, 1, 5)},
      {"05-Jan-2017", "", Time::FromCivil(2017, 1, 5)},
      {"31-12-2017", "dd-MM-yyyy", Time::FromCivil(2017, 12, 31)},
      {"2017-12-31", "dd-MM-yyyy", Time::Zero()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(String2Date(c.text, c.format), c.want);
  }
  // What Date2String writes reads back.
  const Time t = Time::FromCivil(2017, 3, 4, 17, 8, 9);
  // Single letters must also read two digits: the text written is "04/03/2017 17:8:9". The format
  // stops at seconds, so a time with a fraction would not come back equal.
  const char* format = "DD/MM/YYYY H:m:s";
  EXPECT_EQ(String2Date(Date2String(t, format), format), t);
}

}  // namespace
}  // namespace cast
