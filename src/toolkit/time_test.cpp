/*
 * Checks the conversions of Time between civil fields, Unix counts and RFC 3339 text, mostly with
 * tables that are run in both directions. Tests that depend on the local zone use the TimeInParis
 * fixture, which sets TZ for the length of one test. The others run in whatever zone the machine
 * has, so they avoid expectations that would change with it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/testing_zone.h"
#include "toolkit/value.h"

namespace toolkit {
namespace {

// GoogleTest builds a new fixture object for each test, so zone_ switches the zone before the body
// runs and its destructor restores it afterwards, even when an assertion ends the test early.
class TimeInParis : public testing::Test {
 private:
  testing_zone::LocalZoneScope zone_{testing_zone::kParis};
};

TEST(Time, CivilRoundTrip) {
  struct Case {
    int y, mo, d, h, mi, s, ns;
    std::int64_t unix;
    // weekday counts from Sunday as 0 and yday from 1, so December 31 of the leap year 2016 is day
    // 366.
    int weekday, yday;
  };
  const std::vector<Case> cases = {
      {1970, 1, 1, 0, 0, 0, 0, 0, 4, 1},
      {2017, 1, 5, 9, 5, 7, 0, 1483607107, 4, 5},
      {2016, 12, 31, 23, 59, 59, 999999999, 1483228799, 6, 366},
      {2000, 2, 29, 12, 0, 0, 0, 951825600, 2, 60},
      {1, 1, 1, 0, 0, 0, 0, Time::kZeroSec, 1, 1},
      {1969, 12, 31, 23, 59, 59, 500, -1, 3, 365},
      {9999, 12, 31, 23, 59, 59, 0, 253402300799LL, 5, 365},
      {12000, 3, 1, 0, 0, 0, 0, 316521388800LL, 3, 61},
      {0, 1, 1, 0, 0, 0, 0, -62167219200LL, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d);
    Time t = Time::FromCivil(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns);
    EXPECT_EQ(t.sec, c.unix);
    EXPECT_EQ(t.nsec, c.ns);
    // Civil fields are taken as UTC, which lets ToCivil return them unshifted below.
    EXPECT_EQ(t.zone, Time::Zone::UTC);
    Time::Civil cv = t.ToCivil();
    EXPECT_EQ(cv.year, c.y);
    EXPECT_EQ(cv.month, c.mo);
    EXPECT_EQ(cv.day, c.d);
    EXPECT_EQ(cv.hour, c.h);
    EXPECT_EQ(cv.minute, c.mi);
    EXPECT_EQ(cv.second, c.s);
    EXPECT_EQ(cv.nsec, c.ns);
    EXPECT_EQ(cv.weekday, c.weekday);
    EXPECT_EQ(cv.yday, c.yday);
  }
  // The zero Time is January 1 of year 1, not the Unix epoch.
  EXPECT_TRUE(Time::FromCivil(1, 1, 1).IsZero());
  EXPECT_EQ(Time::Zero(), Time::FromCivil(1, 1, 1));
}

TEST(Time, FieldsCarryOver) {
  EXPECT_EQ(Time::FromCivil(2017, 13, 1), Time::FromCivil(2018, 1, 1));
  EXPECT_EQ(Time::FromCivil(2017, 0, 1), Time::FromCivil(2016, 12, 1));
  EXPECT_EQ(Time::FromCivil(2017, 2, 29), Time::FromCivil(2017, 3, 1));
  // Two carries at once: hour 24 moves to January 2 and second 60 to minute 1.
  EXPECT_EQ(Time::FromCivil(2017, 1, 1, 24, 0, 60), Time::FromCivil(2017, 1, 2, 0, 1));
  // One nanosecond less than midnight borrows through every field, back into the year before.
  EXPECT_EQ(Time::FromCivil(2017, 1, 1, 0, 0, 0, -1), Time::FromCivil(2016, 12, 31, 23, 59, 59, 999999999));
}

TEST(Time, UnixForms) {
  Time t = Time::FromUnixNano(-1);
  EXPECT_EQ(t.sec, -1);
  EXPECT_EQ(t.nsec, 999999999);
  EXPECT_EQ(t.UnixNano(), -1);
  // -1500 ms is second -2 plus 500 ms, since the fraction counts forward from sec.
  t = Time::FromUnixMilli(-1500);
  EXPECT_EQ(t.sec, -2);
  EXPECT_EQ(t.nsec, 500000000);
  EXPECT_EQ(t.UnixMilli(), -1500);
  EXPECT_EQ(Time::FromUnixMilli(1483607107123).UnixNano(), 1483607107123000000LL);
  // Outside the 64-bit nanosecond range the value saturates.
  EXPECT_EQ(Time::Zero().UnixNano(), INT64_MIN);
  EXPECT_EQ(Time::FromCivil(9999, 1, 1).UnixNano(), INT64_MAX);
  // Year 1 is out of range in nanoseconds but still fits in milliseconds, so nothing saturates
  // here.
  EXPECT_EQ(Time::Zero().UnixMilli(), Time::kZeroSec * 1000);
}

TEST(Time, RFC3339Text) {
  struct Case {
    Time t;
    const char* want;
  };
  const Time base = Time::FromCivil(2017, 1, 5, 9, 5, 7);
  const std::vector<Case> cases = {
      {base, "2017-01-05T09:05:07Z"},
      {Time::FromCivil(2017, 1, 5, 9, 5, 7, 120000000), "2017-01-05T09:05:07.12Z"},
      {Time::FromCivil(2017, 1, 5, 9, 5, 7, 1), "2017-01-05T09:05:07.000000001Z"},
      {base.InFixed(5 * 3600 + 30 * 60), "2017-01-05T14:35:07+05:30"},
      {base.InFixed(-3600), "2017-01-05T08:05:07-01:00"},
      {base.InFixed(0), "2017-01-05T09:05:07Z"},
      {Time::Zero(), "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.t.RFC3339(), c.want);
    Time back;
    ASSERT_TRUE(Time::ParseRFC3339(c.want, back));
    // Only the instant is compared: whether an offset such as +05:30 comes back as Local or Fixed
    // depends on the machine's zone.
    EXPECT_TRUE(back.SameInstant(c.t));
  }
}

TEST(Time, ParseRFC3339Rejects) {
  for (const char* bad : {"", "2017-01-05", "2017-01-05 09:05:07Z", "2017-01-05T09:05:07",
                          "2017-02-29T00:00:00Z", "2017-13-01T00:00:00Z", "2017-01-05T24:00:00Z",
                          "2017-01-05T09:60:00Z", "2017-01-05T09:05:07+0100",
                          "2017-01-05T09:05:07+24:00", "2017-01-05T09:05:07.Z", "17-01-05T09:05:07Z",
                          "2017-01-05T09:05:07Zx", "yesterday"}) {
    SCOPED_TRACE(bad);
    // A valid time is put in first, so that t holds a definite value before each refused text.
    Time t = Time::FromCivil(2000, 1, 1);
    EXPECT_FALSE(Time::ParseRFC3339(bad, t));
  }
}

TEST(Time, ParsedZones) {
  Time t;
  ASSERT_TRUE(Time::ParseRFC3339("2017-01-05T09:05:07.5Z", t));
  EXPECT_EQ(t, Time::FromCivil(2017, 1, 5, 9, 5, 7, 500000000));
  // The fraction has ten digits; the last is dropped without rounding. The zone is not checked, as
  // it may be Local or Fixed on different machines, while the offset is 7200 in both cases.
  ASSERT_TRUE(Time::ParseRFC3339("2017-01-05T09:05:07.1234567891+02:00", t));
  EXPECT_EQ(t.nsec, 123456789);
  EXPECT_EQ(t.offset, 7200);
  EXPECT_EQ(t.sec, Time::FromCivil(2017, 1, 5, 7, 5, 7).sec);
}

TEST_F(TimeInParis, LocalZone) {
  const Time winter = Time::FromCivil(2017, 1, 5, 9).InLocal();
  EXPECT_EQ(winter.zone, Time::Zone::Local);
  EXPECT_EQ(winter.offset, 3600);
  EXPECT_EQ(winter.ToCivil().hour, 10);
  EXPECT_EQ(winter.ZoneName(), "CET");
  EXPECT_EQ(winter.RFC3339(), "2017-01-05T10:00:00+01:00");
  const Time summer = Time::FromCivil(2017, 7, 5, 9).InLocal();
  EXPECT_EQ(summer.offset, 7200);
  EXPECT_EQ(summer.ZoneName(), "CEST");
  EXPECT_EQ(summer.InUTC(), Time::FromCivil(2017, 7, 5, 9));
  EXPECT_EQ(summer.InUTC().ZoneName(), "UTC");
  EXPECT_EQ(summer.InFixed(-5400).ZoneName(), "-0130");

  // An offset that is the local one at that instant reads as the local zone.
  Time t;
  // 11:00 at +02:00 is 09:00 UTC, the same instant as summer, and +02:00 is the offset of Paris in
  // July.
  ASSERT_TRUE(Time::ParseRFC3339("2017-07-05T11:00:00+02:00", t));
  EXPECT_EQ(t, summer);
  // The same instant again, but +01:00 is not the Paris offset in July, so the zone stays Fixed.
  ASSERT_TRUE(Time::ParseRFC3339("2017-07-05T10:00:00+01:00", t));
  EXPECT_EQ(t.zone, Time::Zone::Fixed);
  EXPECT_TRUE(t.SameInstant(summer));

  const Time now = Time::Now();
  EXPECT_EQ(now.zone, Time::Zone::Local);
  // The test can run at any time of year, so winter and summer offsets are both accepted.
  EXPECT_TRUE(now.offset == 3600 || now.offset == 7200);
}

}  // namespace
}  // namespace toolkit
