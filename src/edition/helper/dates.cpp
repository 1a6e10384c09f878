/*
 * Moves instants by whole calendar days or months and turns them into texts. The local steps break
 * the instant into calendar fields, change them and let mktime build the new instant; the UTC step
 * does its own arithmetic on civil fields. Nanoseconds are carried over unchanged.
 */
#include "edition/helper/dates.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace edition::helper {

using toolkit::Time;

namespace {

Time FromSeconds(std::int64_t secs, std::int32_t nsec) {
  Time t = Time::FromUnixNano(0);
  t.sec = secs;
  t.nsec = nsec;
  return t;
}

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Time DaysBefore(const Time& t, int days) {
  std::time_t secs = static_cast<std::time_t>(t.sec);
  std::tm local{};
  if (!::localtime_r(&secs, &local)) return FromSeconds(t.sec - std::int64_t(days) * 86400, t.nsec).InLocal();
  // The day may fall to zero or below; mktime normalises it, so 1 March less 1 day, which is day
  // 0, becomes the last day of February.
  local.tm_mday -= days;
  // Minus one makes mktime work out daylight saving for the new date; keeping the old flag could
  // shift the clock time by an hour.
  local.tm_isdst = -1;
  const std::time_t moved = std::mktime(&local);
  return FromSeconds(std::int64_t(moved), t.nsec).InLocal();
}

Time AddMonthsLocal(const Time& t, std::int64_t months, MonthEnd end) {
  std::time_t secs = static_cast<std::time_t>(t.sec);
  std::tm local{};
  if (!::localtime_r(&secs, &local)) return t;
  const std::int64_t m = std::int64_t(local.tm_mon) + months;
  // Rounds the year step down: January with -1 month gives m = -1, a step of -1 year and month
  // index 11, December.
  local.tm_year += static_cast<int>(m >= 0 ? m / 12 : -((-m + 11) / 12));
  local.tm_mon = static_cast<int>(((m % 12) + 12) % 12);
  if (end == MonthEnd::Clamps) {
    local.tm_mday = std::min(local.tm_mday, DaysInMonth(std::int64_t(local.tm_year) + 1900, local.tm_mon + 1));
  }
  local.tm_isdst = -1;
  const std::time_t moved = std::mktime(&local);
  return FromSeconds(std::int64_t(moved), t.nsec).InLocal();
}

Time AddMonthsUTC(const Time& t, std::int64_t months, MonthEnd end) {
  const Time::Civil c = t.InUTC().ToCivil();
  std::int64_t m = std::int64_t(c.month - 1) + months;
  std::int64_t year = c.year + (m >= 0 ? m / 12 : -((-m + 11) / 12));
  m = ((m % 12) + 12) % 12;
  int day = c.day;
  if (end == MonthEnd::Clamps) day = std::min(day, DaysInMonth(year, static_cast<int>(m) + 1));
  // Day 1 of the month, then the days: a day past the month's end runs on.
  Time first = Time::FromCivil(static_cast<int>(year), static_cast<int>(m) + 1, 1, c.hour,
                               c.minute, c.second, c.nsec);
  // Days of 86400 seconds fit here because UTC has no clock changes: 31 August plus 6 months
  // starts at 1 February and adds 30 days.
  first.sec += std::int64_t(day - 1) * 86400;
  return first;
}

std::int64_t WholeDays(const Time& from, const Time& to) {
  const long double hours =
      (static_cast<long double>(to.sec - from.sec) + (to.nsec - from.nsec) / 1e9L) / 3600.0L;
  // The cast truncates, so 47 hours give 1 and -47 hours give -1.
  return static_cast<std::int64_t>(hours / 24.0L);
}

std::string DayMonthYear(const Time& t) {
  const Time::Civil c = t.ToCivil();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%d", c.day, c.month, c.year);
  return buf;
}

std::string LocalStampZ(const Time& t) {
  const Time::Civil c = t.InLocal().ToCivil();
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", c.year, c.month, c.day,
                c.hour, c.minute, c.second, c.nsec / 1000000);
  return buf;
}

}  // namespace edition::helper
