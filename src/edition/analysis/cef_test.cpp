/*
 * Exercises the date arithmetic, the text form and the number parsing as pure functions, then the
 * pair of dates derived from a report row and a setting. The cases sit in tables, and each table
 * loop streams its case into the failure message, so one failing row can be told from its
 * neighbours. The derived dates depend on the process's time zone, so those cases run in a fixture
 * that pins the zone and puts it back afterwards.
 */
#include "edition/analysis/cef.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace edition::analysis {
namespace {

using toolkit::M;
using toolkit::Time;
using toolkit::Value;

TEST(CefDates, AddMonthsStopsAtTheMonthsEnd) {
  struct Case {
    CivilDate from;
    std::int64_t months;
    CivilDate to;
  };
  // The -13 case shows the borrow across years: 2018 * 12 + 0 - 13 is 24203 months, which is year
  // 2016 with remainder 11, so December 2016.
  const Case cases[] = {
      {{2017, 8, 31}, 6, {2018, 2, 28}},    // no 31 February: its last day
      {{2019, 8, 31}, 6, {2020, 2, 29}},    // leap February
      {{2017, 3, 15}, 12, {2018, 3, 15}},
      {{2018, 4, 1}, 6, {2018, 10, 1}},
      {{2018, 1, 31}, 1, {2018, 2, 28}},
      {{2018, 3, 31}, -1, {2018, 2, 28}},   // backwards too
      {{2018, 5, 31}, 1, {2018, 6, 30}},    // a 30-day month
      {{2018, 1, 15}, -13, {2016, 12, 15}},
      {{2018, 5, 10}, 0, {2018, 5, 10}},
      {{2000, 12, 31}, 2, {2001, 2, 28}},
      {{1999, 12, 31}, 2, {2000, 2, 29}},   // 2000 is a leap year
      {{1900, 1, 29}, 1, {1900, 2, 28}},    // 1900 is no leap year
      {{2018, 2, 28}, 6, {2018, 8, 28}},    // a short day stays as it is
      // 1e15 months is 83,333,333,333,333 years and 4 months.
      {{2018, 1, 1}, 1000000000000000LL, {83333333335351LL, 5, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddMonths(c.from, c.months, true), c.to)
        << c.from.year << "-" << c.from.month << "-" << c.from.day << " + " << c.months;
  }
  // Without clamping (the 2016 edition) the day carries into the next month.
  const Case carried[] = {
      {{2017, 8, 31}, 6, {2018, 3, 3}},
      {{2019, 8, 31}, 6, {2020, 3, 2}},
      {{2018, 3, 31}, -1, {2018, 3, 3}},
      {{2000, 12, 31}, 2, {2001, 3, 3}},
      {{2018, 5, 10}, 0, {2018, 5, 10}},
  };
  // 31 August 2017 + 6 months is first 31 February, and 31 - 28 leaves 3 March; in leap year 2020,
  // 31 - 29 leaves 2 March. Going back one month from 31 March 2018 carries the same way and ends
  // on 3 March, inside the month it started from.
  for (const Case& c : carried) {
    EXPECT_EQ(AddMonths(c.from, c.months, false), c.to)
        << c.from.year << "-" << c.from.month << "-" << c.from.day << " + " << c.months;
  }
  // The extreme counts do not overflow.
  const CivilDate far = AddMonths({2018, 1, 1}, std::numeric_limits<std::int64_t>::max(), true);
  // January is month index 0, so the count alone decides the remainder and nothing carries into
  // the year: it is 2018 plus the whole years in the count, which still fits 64 bits.
  EXPECT_EQ(far.year, 2018 + std::numeric_limits<std::int64_t>::max() / 12);
  EXPECT_EQ(far.month, 1 + 7);  // max % 12 == 7
}

TEST(CefDates, TextForm) {
  EXPECT_EQ(ValidationDateText({2018, 3, 5}), "05-03-2018");
  // Only day and month are padded with zeros; a short year stays short and a five-digit year is
  // not cut.
  EXPECT_EQ(ValidationDateText({1, 1, 1}), "01-01-1");
  EXPECT_EQ(ValidationDateText({12345, 12, 31}), "31-12-12345");
}

TEST(CefDates, SubgroupNumber) {
  struct Case {
    const char* text;
    std::int64_t n;
  };
  // The two limits fail at different steps. 9223372036854775808 fits while it is accumulated as a
  // negative number and is refused only when its sign would be turned; with a minus sign the same
  // digits are returned. -9223372036854775809 is refused in the loop, before its last digit is
  // added.
  const Case cases[] = {{"7", 7},       {"007", 7},  {"+7", 7}, {"-3", -3}, {"", 0},
                        {"0", 0},       {"abc", 0},  {"12a", 0}, {" 7", 0}, {"7 ", 0},
                        {"+", 0},       {"-", 0},    {"1.0", 0},
                        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                        {"9223372036854775808", 0},
                        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                        {"-9223372036854775809", 0},
                        {"99999999999999999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseSubgroupId(c.text), c.n) << '"' << c.text << '"';
}

class CefValidation : public ::testing::Test {
 protected:
  // Stored dates are read in the server's local zone: pin one far from UTC.
  void SetUp() override {
    // getenv returns a pointer into the environment that setenv may invalidate, so the text is
    // copied before TZ is changed.
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    // Kept apart from the text because an unset TZ and an empty one are different states, and
    // TearDown has to restore the right one.
    had_ = tz != nullptr;
    setenv("TZ", "Asia/Tokyo", 1);
    // The C library takes up a changed TZ through tzset, so it follows the change here and again
    // in TearDown.
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

// The base is a Value passed through unchanged, so a case can give the field name, a fixed date or
// text that is no date. A case without any setting uses an empty map instead.
M Setting(Value base, std::int64_t months) {
  M s = M::Make();
  s.Set("basedofrecurrence", std::move(base));
  s.Set("recurrencepattern", Value(months));
  return s;
}

// Takes any Value, so a case can store a time, a text, a number or null as the last date. The date
// rules under test read only that field of the row.
M Report(Value last) {
  M r{{"subgroupid", Value(std::int64_t{7})}, {"countryname", Value("SINGAPORE")}};
  r.Set("lastcefassmtdate", std::move(last));
  return r;
}

TEST_F(CefValidation, DatesFromReportAndSetting) {
  // 2017-03-14T20:00Z is already 15 March in Tokyo.
  const Value march15(Time::FromCivil(2017, 3, 14, 20));
  // 01:00Z is 10:00 in Tokyo, so this one keeps its UTC day and tests the month's end without a
  // zone shift.
  const Value aug31(Time::FromCivil(2017, 8, 31, 1));
  struct Case {
    const char* what;
    M report, setting;
    const char* last;
    const char* next;
  };
  const Case cases[] = {
      {"from the last date", Report(march15), Setting(Value("lastcefassmtdate"), 12), "15-03-2017", "15-03-2018"},
      {"end of month", Report(aug31), Setting(Value("lastcefassmtdate"), 6), "31-08-2017", "28-02-2018"},
      {"fixed base date", Report(march15), Setting(Value("01-04-2018"), 6), "15-03-2017", "01-10-2018"},
      {"NULL, from the last", Report(Value("NULL")), Setting(Value("lastcefassmtdate"), 6), "", ""},
      {"NULL, fixed base", Report(Value("NULL")), Setting(Value("01-04-2018"), 6), "", "01-10-2018"},
      // Missing or unreadable dates show empty, never year 1.
      {"null: none", Report(Value()), Setting(Value("lastcefassmtdate"), 6), "", ""},
      {"empty text: none", Report(Value("")), M::Make(), "", ""},
      {"numeric zero: none", Report(Value(std::int64_t{0})), Setting(Value("lastcefassmtdate"), 6), "", ""},
      {"the zero time: none", Report(Value(Time::Zero())), Setting(Value("lastcefassmtdate"), 6), "", ""},
      {"other text: none", Report(Value("2017-03-15")), Setting(Value("lastcefassmtdate"), 6), "", ""},
      {"other number: none", Report(Value(std::int64_t{20170315})), M::Make(), "", ""},
      {"base not dd-MM-yyyy", Report(march15), Setting(Value("2018-04-01"), 6), "15-03-2017", ""},
      {"empty base", Report(march15), Setting(Value(""), 0), "15-03-2017", ""},
      {"fixed base at a month's end", Report(march15), Setting(Value("31-08-2018"), 6), "15-03-2017", "28-02-2019"},
      {"no setting", Report(march15), M::Make(), "15-03-2017", ""},
      {"no report row", M::Make(), Setting(Value("lastcefassmtdate"), 6), "", ""},
      {"no report row, fixed base", M::Make(), Setting(Value("01-04-2018"), 6), "", "01-10-2018"},
  };
  // Fixed bases are read back in UTC, so the Tokyo zone must not move them: 01-04-2018 plus 6
  // months stays on the first, 01-10-2018.
  for (const Case& c : cases) {
    const ValidationDates d = CefValidationDates(c.report, c.setting, true);
    EXPECT_EQ(d.last, c.last) << c.what;
    EXPECT_EQ(d.next, c.next) << c.what;
  }
  // Not sound (the 2016 edition): the carried day; a missing or unreadable
  // date is still no date (never year 1).
  const Case asStored[] = {
      {"day carries", Report(aug31), Setting(Value("lastcefassmtdate"), 6), "31-08-2017", "03-03-2018"},
      {"null: none", Report(Value()), Setting(Value("lastcefassmtdate"), 6), "", ""},
      {"base not dd-MM-yyyy", Report(march15), Setting(Value("2018-04-01"), 6), "15-03-2017", ""},
      {"NULL", Report(Value("NULL")), Setting(Value("01-04-2018"), 6), "", "01-10-2018"},
  };
  // Only the first row differs from the clamped result; the others hold that the flag changes
  // nothing where no day passes a month's end or no date exists.
  for (const Case& c : asStored) {
    const ValidationDates d = CefValidationDates(c.report, c.setting, false);
    EXPECT_EQ(d.last, c.last) << c.what;
    EXPECT_EQ(d.next, c.next) << c.what;
  }
}

}  // namespace
}  // namespace edition::analysis
