/*
 * Pins the local-time date helpers, the match conditions built from report selections, and the
 * name rules for mail attachments. The date tests first put a fixed zone in force and then build
 * both their inputs and their expected values through one local-time helper, so they do not depend
 * on the machine's zone. The condition tests compare JSON text or single keys and read no
 * collection. The attachment test chains the two name functions in the order the mail route may
 * use them.
 */
#include "edition/pdfreport/pdfreport.h"
#include "edition/pdfreport/routes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "toolkit/testing_zone.h"

namespace {

using namespace edition::pdfreport;

// The isdst value of -1 lets mktime decide whether summer time holds on that date. The result
// depends on the zone in force, so call this only after the test's LocalZoneScope exists.
std::time_t LocalAt(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Widened to 64 bits before the multiplication, so the milliseconds cannot overflow a narrower
// time_t.
toolkit::Time T(std::time_t t) { return toolkit::Time::FromUnixMilli(std::int64_t(t) * 1000); }

TEST(PdfReportDates, YesterdayIsOneCalendarDayBackAtTheSameClockTime) {
  toolkit::testing_zone::LocalZoneScope zone("GMT0BST,M3.5.0/1,M10.5.0");  // with summer time
  struct Case {
    std::time_t now, want;
  };
  const std::vector<Case> cases = {
      {LocalAt(2026, 12, 15, 9, 30), LocalAt(2026, 12, 14, 9, 30)},
      {LocalAt(2026, 3, 1, 0, 5), LocalAt(2026, 2, 28, 0, 5)},
      {LocalAt(2024, 3, 1, 12, 0), LocalAt(2024, 2, 29, 12, 0)},
      {LocalAt(2026, 1, 1, 23, 59), LocalAt(2025, 12, 31, 23, 59)},
      // Across the spring change: 23 hours back, the same clock time.
      {LocalAt(2026, 3, 29, 10, 0), LocalAt(2026, 3, 28, 10, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(Yesterday(c.now), c.want);
  // Clocks go forward at 01:00 on 29 March 2026, so 10:00 back to 10:00 spans 23 hours.
  // Subtracting a flat 24 hours would give 09:00 and fail here.
  EXPECT_EQ(LocalAt(2026, 3, 29, 10, 0) - Yesterday(LocalAt(2026, 3, 29, 10, 0)), 23 * 3600);
}

TEST(PdfReportDates, TextsAndDayCounts) {
  // POSIX zone strings count hours west of Greenwich, so "-8" means eight hours ahead of UTC.
  toolkit::testing_zone::LocalZoneScope zone("<+08>-8");
  EXPECT_EQ(LongDate(LocalAt(2026, 12, 15, 8, 0)), "Tuesday, 15 December 2026");
  EXPECT_EQ(LongDate(LocalAt(2026, 12, 14, 23, 0)), "Monday, 14 December 2026");
  EXPECT_EQ(ShortDate(T(LocalAt(2016, 9, 25, 0, 0))), "25-Sep-16");
  EXPECT_EQ(ShortDate(T(LocalAt(2018, 3, 3, 23, 59))), "03-Mar-18");
  // 2016-09-24 17:00 UTC is already the 25th in Singapore.
  EXPECT_EQ(ShortDate(toolkit::Time::FromCivil(2016, 9, 24, 17, 0)), "25-Sep-16");

  const std::time_t y = LocalAt(2026, 12, 14, 9, 0);
  struct Case {
    double hoursBefore;
    std::int64_t days;
  };
  // Negative hours put the start after y. The cut is toward zero on both sides: 23.99 and -23 both
  // give 0, -47 gives -1, and 240.5 / 24 = 10.02 gives 10.
  const std::vector<Case> cases = {{0, 0},   {23.99, 0}, {24, 1},  {47, 1},   {48, 2},
                                   {-23, 0}, {-24, -1},  {-47, -1}, {-48, -2}, {240.5, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hoursBefore);
    const auto start = toolkit::Time::FromUnixMilli(
        std::int64_t(y) * 1000 - static_cast<std::int64_t>(c.hoursBefore * 3600 * 1000));
    EXPECT_EQ(DaysUntil(start, y), c.days);
  }
}

TEST(PdfReportConditions, SelectionsBecomeConditionsAndCountrySidesKeepPlaceholdersOut) {
  BarrierSelection s;
  EXPECT_EQ(toolkit::JsonString(toolkit::Value(RegulatoryCondition(s))),
            R"({"receivercountry":{"$nin":["Dummy Country created by Tarvo","Dummy Country","Dummy Country Offshore"]},"status":"C","suppliercountry":{"$nin":["Dummy Country created by Tarvo","Dummy Country","Dummy Country Offshore"]},"suppliertype":"FMI_TPS"})");
  s.ReceivingCountry = "SG";
  s.Suppliertype = "TPS";
  s.Product = {toolkit::Value("Cards")};
  const toolkit::M reg = RegulatoryCondition(s);
  EXPECT_EQ(reg.GetString("suppliertype"), "FMI_TPS");  // fixed for the regulatory report
  EXPECT_EQ(reg.GetString("receivercountry"), "SG");
  EXPECT_EQ(StatusCondition(s).GetString("suppliertype"), "TPS");
  EXPECT_FALSE(StatusCondition(s).Has("status"));
  CvSelection cv;
  // An empty selection must add no key at all; a key with an empty text would match only records
  // with an empty value.
  EXPECT_TRUE(CvCondition(cv).empty());
  cv.Business = "Retail";
  EXPECT_EQ(toolkit::JsonString(toolkit::Value(CvCondition(cv))), R"({"categoryname":"Retail"})");
}

// A mail attachment's name by its last path element, and what then still
// counts as one name.
TEST(MailAttachmentNames, LastPathElementThenOneName) {
  struct Case {
    std::string sent, base;
    bool single;
  };
  // The empty name counts as a single name here, so a caller that needs a file must test for
  // emptiness itself, as SendReportMail does.
  const std::vector<Case> cases = {
      {"cv.pdf", "cv.pdf", true},           {"a/b/cv.pdf", "cv.pdf", true},
      {"../../etc/passwd", "passwd", true}, {"ControlVerification/", "ControlVerification", true},
      {"/", "/", false},                    {"..", "..", false},
      {"a/..", "..", false},                {"", "", true},
      {"a\\b.pdf", "a\\b.pdf", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastPathElement(c.sent), c.base) << c.sent;
    EXPECT_EQ(IsSingleName(LastPathElement(c.sent)), c.single) << c.sent;
  }
}

}  // namespace
