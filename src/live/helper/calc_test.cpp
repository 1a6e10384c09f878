/*
 * Pins the results of the rounding, date, list and power-of-ten helpers, those shared by the
 * editions together with the live ones. Most tests walk a table of inputs and wanted results and
 * name the failing entry, so a new case is usually one more line. The values fix how halves,
 * negative numbers, overflow and unreadable text are treated, which is where the similar-looking
 * helpers differ.
 */
#include "edition/helper/calc.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/helper/format.h"

namespace live {
namespace {

using namespace edition;

// got is computed while the table is being built, so every helper has run before the first
// comparison; name is what identifies a failing entry.
struct NumCase {
  const char* name;
  double got;
  double want;
};

// The helpers part ways on negative halves: Round takes -2.5 up to -2, ToFixed takes it away from
// zero to -3. RoundUp goes towards positive infinity, so -0.12 at one decimal is -1.2 scaled, -1
// after the ceiling, and -0.1.
TEST(Rounding, Table) {
  const std::vector<NumCase> cases = {
      {"Round 2.5", Round(2.5), 3},
      {"Round -2.5", Round(-2.5), -2},
      {"Round -0.5", Round(-0.5), 0},
      {"Round 2.49", Round(2.49), 2},
      {"RoundPlus 1.005 2", RoundPlus(1.005, 2), 1},  // 100.49999999999999 stays below the half
      {"RoundPlus 1.236 2", RoundPlus(1.236, 2), 1.24},
      {"RoundPlus -1.25 1", RoundPlus(-1.25, 1), -1.2},
      {"RoundPlus 1234 -2", RoundPlus(1234, -2), 1200},
      {"ToFixed 2.5 0", ToFixed(2.5, 0), 3},
      {"ToFixed -2.5 0", ToFixed(-2.5, 0), -3},
      {"ToFixed -1.25 1", ToFixed(-1.25, 1), -1.3},
      {"ToFixed 12.3456 2", ToFixed(12.3456, 2), 12.35},
      {"ToFixed 0 3", ToFixed(0, 3), 0},
      {"RoundUp 0.12 1", RoundUp(0.12, 1), 0.2},
      {"RoundUp -0.12 1", RoundUp(-0.12, 1), -0.1},
      {"RoundUp 3 0", RoundUp(3, 0), 3},
      {"PercentageValue 1 4", PercentageValue(1, 4), 25},
      {"PercentageValue 5 0", PercentageValue(5, 0), 0},
      {"PercentageValue 0 0", PercentageValue(0, 0), 0},
      {"ByteFormat 999 1", ByteFormat(999, 1), 999},
      {"ByteFormat 512.25 1", ByteFormat(512.25, 1), 512.25},  // below 1000: not rounded
      {"ByteFormat 1000 2", ByteFormat(1000, 2), 0.98},
      {"ByteFormat 1023 1", ByteFormat(1023, 1), 1},
      {"ByteFormat 1536 1", ByteFormat(1536, 1), 1.5},
      {"ByteFormat 1500 4", ByteFormat(1500, 4), 1.4649},
      {"ByteFormat 1048576 0", ByteFormat(1048576, 0), 1},  // 0 decimals count as 1
      {"ByteFormat 2e6 4", ByteFormat(2e6, 4), 1.9074},
      {"ByteFormat 1.5e18 1", ByteFormat(1.5e18, 1), 1.4},
      {"ByteFormat 1e24 1", ByteFormat(1e24, 1), 0.9},
  };
  // EXPECT_EQ compares doubles exactly, without a tolerance, but takes -0 and 0 as equal, so the
  // sign of a zero result is not tested.
  for (const NumCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Rounding, RoundedAndEdges) {
  EXPECT_EQ(Rounded(-2.5), -3);
  EXPECT_EQ(Rounded(2.5), 3);
  EXPECT_EQ(Rounded(-0.5), -1);
  EXPECT_EQ(Rounded(0.49), 0);
  // 1e30 does not fit into 64 bits and is held at the largest value, and not-a-number becomes 0; a
  // bare cast of either would be undefined.
  EXPECT_EQ(Rounded(1e30), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(Rounded(std::nan("")), 0);
  // -0 scaled stays -0 and takes -0.5: still 0.
  EXPECT_EQ(ToFixed(-0.0, 2), 0);
  // Infinities and not-a-number pass through the floating operations.
  EXPECT_TRUE(std::isinf(Round(HUGE_VAL)));
  // Not-a-number is unequal even to itself, so it has to be tested with isnan instead of
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(RoundPlus(std::nan(""), 2)));
  EXPECT_TRUE(std::isnan(PercentageValue(std::nan(""), 1)));
}

TEST(Dates, FirstMondayAndFirstWorkDay) {
  struct Case {
    // Dates are wanted as one number, year * 10000 + month * 100 + day. For year 5 the first
    // Monday is January 3rd, which gives 50000 + 100 + 3 = 50103.
    int year, month;
    std::int64_t want;
  };
  const std::vector<Case> mondays = {
      {2018, 9, 20180903},   // starts on a Saturday
      {2018, 10, 20181001},  // starts on a Monday
      {2018, 7, 20180702},   // starts on a Sunday
      {2019, 1, 20190107},   // starts on a Tuesday
      {2020, 2, 20200203},
      {5, 1, 50103},         // the year without leading zeros; 0005-01-01 is a Saturday
  };
  for (const Case& c : mondays) {
    EXPECT_EQ(FirstMonday(c.year, c.month), c.want) << c.year << "-" << c.month;
  }

  // The 1st itself counts when it falls on Monday to Friday; from a weekend the day moves on to
  // Monday. January 2019 therefore gives the 1st here but the 7th as first Monday.
  struct WorkCase {
    const char* text;
    std::int64_t want;
  };
  const std::vector<WorkCase> workdays = {
      {"2018-09", 20180903},  // Saturday the 1st
      {"2018-07", 20180702},  // Sunday the 1st
      {"2018-10", 20181001},  // Monday
      {"2019-01", 20190101},  // Tuesday
      {"2019-11", 20191101},  // Friday
  };
  for (const WorkCase& c : workdays) EXPECT_EQ(FirstWorkDay(c.text), c.want) << c.text;
}

TEST(Dates, FirstWorkDayOfUnreadableTextIsTheZeroDate) {
  // The texts break the "yyyy-MM" form one way each: a missing zero, another separator, a month
  // out of range, a short year, a day too many, letters.
  for (const char* bad : {"", "2018-9", "2018/09", "2018-13", "2018-00", "18-09", "2018-09-01",
                          "abcd-ef"}) {
    ::testing::internal::CaptureStdout();
    // 10101 is 0001-01-01 in the same notation: 10000 + 100 + 1.
    EXPECT_EQ(FirstWorkDay(bad), 10101) << bad;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // The text is reported on standard output with the day "-01" already appended. Capturing
    // around each single call ties the message to its own input.
    EXPECT_NE(printed.find(std::string(bad) + "-01"), std::string::npos) << printed;
  }
}

TEST(Dates, FormatDateString) {
  struct Case {
    const char* value;
    const char* read;
    const char* write;
    const char* want;
  };
  // An empty format on either side stands for "dd-MMM-yyyy", and single letters such as "d/M" read
  // and write days and months without a leading zero.
  const std::vector<Case> cases = {
      {"31-12-2017", "dd-MM-yyyy", "yyyy-MM-dd", "2017-12-31"},
      {"05-Jan-2017", "", "dd/MM/yyyy", "05/01/2017"},
      {"2017-01-05", "yyyy-MM-dd", "", "05-Jan-2017"},
      {"5/1/2017", "d/M/yyyy", "MMMM d, yyyy", "January 5, 2017"},
      {"01-01-0001", "dd-MM-yyyy", "yyyy", "0001"},  // the zero date itself reads
  };
  for (const Case& c : cases) {
    auto got = FormatDateString(c.value, c.read, c.write);
    EXPECT_FALSE(got.err) << c.value << ": " << got.err.Text();
    EXPECT_EQ(got.value, c.want) << c.value;
  }

  // A year-first text does not fit a day-first format: the value stays empty and the error quotes
  // both.
  auto bad = FormatDateString("2017-12-31", "dd-MM-yyyy", "yyyy");
  EXPECT_EQ(bad.value, "");
  EXPECT_EQ(bad.err.Text(), "cannot read \"2017-12-31\" with the date format \"dd-MM-yyyy\"");
}

TEST(Lists, DistinctArrayString) {
  struct Case {
    std::vector<std::string> in, want;
  };
  // The first occurrence of a text keeps its place and later ones go; the result is not sorted,
  // and an empty text counts like any other.
  const std::vector<Case> cases = {
      {{"b", "a", "b", "c", "a"}, {"b", "a", "c"}},
      {{"a", "b", "a", "c", "b"}, {"a", "b", "c"}},
      {{}, {}},
      {{"x", "x", "x"}, {"x"}},
      {{"", "a", ""}, {"", "a"}},
  };
  for (Case c : cases) {
    // The helper changes the list in place, so it works on a copy.
    std::vector<std::string> list = c.in;
    DistinctArrayString(list);
    EXPECT_EQ(list, c.want);
  }
}

TEST(Numbers, Pow10) {
  EXPECT_EQ(Pow10(0), 1);
  EXPECT_EQ(Pow10(2), 100);
  EXPECT_EQ(Pow10(22), 1e22);
  EXPECT_EQ(Pow10(-2), 0.01);
  EXPECT_EQ(Pow10(308), 1e308);
  // 1e308 is the last power of ten a double can hold; above it the result is infinity, and far
  // below the smallest double it is 0.
  EXPECT_TRUE(std::isinf(Pow10(309)));
  EXPECT_EQ(Pow10(-400), 0);
}

}  // namespace
}  // namespace live
