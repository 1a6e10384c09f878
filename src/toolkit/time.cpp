// Time: instants with their zone, civil fields, RFC 3339 text.
#include <ctime>
#include <string>

#include "toolkit/internal.h"
#include "toolkit/value.h"

namespace toolkit {

namespace {

using detail::AppendInt;
using detail::DaysIn;
using detail::ParseDigits;

constexpr std::int64_t kSecPerDay = 86400;
constexpr std::int64_t kNsPerSec = 1000000000;

// C++ division truncates toward zero, so the quotient is stepped down when a remainder is left and
// the signs differ: -1 / 86400 becomes -1, not 0. Instants before 1970 depend on this. b must not
// be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// With a positive b the result lies in 0..b-1, for negative a too: FloorMod(-1, 1000000000) is
// 999999999.
std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the very end of the counted year.
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Zero-based day in a year that starts on March 1: March 1 gives 0, January 1 gives (153 * 10 +
  // 2) / 5 = 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years have 146097 days; 719468 is the day count from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // The leap days are taken out before dividing by 365. The last term keeps the final day of the
  // 400 years (doe 146096) in year 399 instead of 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March, so 10 and 11 are January and February, and the next line gives them back
  // their calendar year.
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// The local zone's offset and abbreviation at an instant. Instants the C
// library cannot represent fall back to UTC.
bool LocalZone(std::int64_t sec, std::int32_t& offset, std::string* name) {
  std::time_t tt = static_cast<std::time_t>(sec);
  std::tm tm{};
  // Callers that only need the offset pass a null name. On failure offset is still set, so it can
  // be used without checking the result.
  if (!localtime_r(&tt, &tm)) {
    offset = 0;
    if (name) *name = "UTC";
    return false;
  }
  offset = static_cast<std::int32_t>(tm.tm_gmtoff);
  if (name) *name = tm.tm_zone ? tm.tm_zone : "";
  return true;
}

// Appends a zone offset as its sign, hours and minutes: "+hhmm", or with sep
// between hours and minutes.
void AppendOffset(std::string& out, std::int32_t offset, std::string_view sep) {
  // Seconds within the offset are dropped. The sign is split off first so that / and % work on a
  // positive number: -5400 becomes 90 minutes, "-0130".
  int minutes = offset / 60;
  if (minutes < 0) {
    out += '-';
    minutes = -minutes;
  } else {
    out += '+';
  }
  AppendInt(out, minutes / 60, 2);
  out += sep;
  AppendInt(out, minutes % 60, 2);
}

}  // namespace

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  Time t;
  t.sec = ts.tv_sec;
  t.nsec = static_cast<std::int32_t>(ts.tv_nsec);
  return t.InLocal();
}

Time Time::FromUnixNano(std::int64_t ns) {
  Time t;
  // Flooring keeps nsec in 0..999999999 before 1970 as well: -1 ns is second -1 plus 999999999 ns.
  t.sec = FloorDiv(ns, kNsPerSec);
  t.nsec = static_cast<std::int32_t>(FloorMod(ns, kNsPerSec));
  return t;
}

Time Time::FromUnixMilli(std::int64_t ms) {
  Time t;
  t.sec = FloorDiv(ms, 1000);
  t.nsec = static_cast<std::int32_t>(FloorMod(ms, 1000) * 1000000);
  return t;
}

// Fields out of their range carry over (month 13 is January of the next year,
// second 60 the next minute, and so on).
Time Time::FromCivil(int year, int month, int day, int hour, int minute, int second, int nsec) {
  std::int64_t m0 = std::int64_t(month) - 1;
  std::int64_t y = std::int64_t(year) + FloorDiv(m0, 12);
  // Month 0 of 2017 gives m0 = -1: the floor division moves the year to 2016 and the remainder 11
  // means December.
  m0 = FloorMod(m0, 12);
  // The day is added as a count from the first of the month, so February 29 of 2017 lands on March
  // 1.
  std::int64_t days = DaysFromCivil(y, int(m0) + 1, 1) + (std::int64_t(day) - 1);
  // The fields are widened before multiplying so that large hours or minutes do not overflow int.
  // An nsec of -1 borrows one second here and leaves 999999999 below.
  std::int64_t secs = days * kSecPerDay + std::int64_t(hour) * 3600 + std::int64_t(minute) * 60 +
                      second + FloorDiv(nsec, kNsPerSec);
  Time t;
  t.sec = secs;
  t.nsec = static_cast<std::int32_t>(FloorMod(nsec, kNsPerSec));
  return t;
}

std::int64_t Time::UnixNano() const {
  std::int64_t r;
  // Nanoseconds in 64 bits reach only from about 1677 to 2262. Outside that the result sticks to
  // the end that matches the sign of sec.
  if (__builtin_mul_overflow(sec, kNsPerSec, &r) || __builtin_add_overflow(r, nsec, &r)) {
    return sec < 0 ? INT64_MIN : INT64_MAX;
  }
  return r;
}

std::int64_t Time::UnixMilli() const {
  std::int64_t r;
  if (__builtin_mul_overflow(sec, std::int64_t(1000), &r) ||
      __builtin_add_overflow(r, std::int64_t(nsec / 1000000), &r)) {
    return sec < 0 ? INT64_MIN : INT64_MAX;
  }
  return r;
}

Time Time::InUTC() const {
  Time t = *this;
  t.zone = Zone::UTC;
  t.offset = 0;
  return t;
}

Time Time::InLocal() const {
  Time t = *this;
  t.zone = Zone::Local;
  // If the C library cannot represent the instant, the offset becomes 0 but the zone remains
  // Local.
  LocalZone(sec, t.offset, nullptr);
  return t;
}

Time Time::InFixed(std::int32_t offset_seconds) const {
  Time t = *this;
  t.zone = Zone::Fixed;
  t.offset = offset_seconds;
  return t;
}

Time::Civil Time::ToCivil() const {
  Civil c{};
  // The offset is added first and the sum is then split as if it were UTC, which gives the wall
  // clock of the zone.
  const std::int64_t local = sec + offset;
  const std::int64_t days = FloorDiv(local, kSecPerDay);
  const std::int64_t rem = local - days * kSecPerDay;
  std::int64_t y;
  CivilFromDays(days, y, c.month, c.day);
  c.year = int(y);
  c.hour = int(rem / 3600);
  c.minute = int(rem % 3600 / 60);
  c.second = int(rem % 60);
  c.nsec = nsec;
  c.weekday = int(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday; 0 is Sunday
  c.yday = int(days - DaysFromCivil(y, 1, 1)) + 1;
  return c;
}

std::string Time::ZoneName() const {
  switch (zone) {
    case Zone::UTC: return "UTC";
    case Zone::Local: {
      // The abbreviation is looked up anew on each call, so it follows the process's zone at that
      // moment, not the one in force when InLocal ran.
      std::string name;
      std::int32_t off;
      LocalZone(sec, off, &name);
      return name;
    }
    case Zone::Fixed: break;
  }
  std::string out;
  AppendOffset(out, offset, "");
  return out;
}

std::string Time::RFC3339() const {
  const Civil c = ToCivil();
  std::string out;
  AppendInt(out, c.year, 4);
  out += '-';
  AppendInt(out, c.month, 2);
  out += '-';
  AppendInt(out, c.day, 2);
  out += 'T';
  AppendInt(out, c.hour, 2);
  out += ':';
  AppendInt(out, c.minute, 2);
  out += ':';
  AppendInt(out, c.second, 2);
  if (nsec != 0) {
    std::string frac;
    // Nine padded digits keep the leading zeros, then the trailing ones go: 120000000 is written
    // as ".12", 1 as ".000000001".
    AppendInt(frac, nsec, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  // Any zero offset is written as "Z", also for a fixed or local zone, so the text does not keep
  // that difference.
  if (offset == 0) {
    out += 'Z';
  } else {
    AppendOffset(out, offset, ":");
  }
  return out;
}

// 2006-01-02T15:04:05[.frac](Z|+07:00|-07:00). "Z" gives a time in UTC; an
// offset gives the local zone when it is the local offset at that instant,
// else a fixed zone.
bool Time::ParseRFC3339(std::string_view s, Time& out) {
  // 19 is the length of the part up to the seconds; the fixed positions read below rely on it. out
  // is written only on success.
  if (s.size() < 19) return false;
  int year, month, day, hour, minute, second;
  if (!ParseDigits(s.substr(0, 4), 0, 9999, year) || !ParseDigits(s.substr(5, 2), 1, 12, month))
    return false;
  // Month and year must be parsed by now, since they set the upper limit for the day.
  if (!ParseDigits(s.substr(8, 2), 1, DaysIn(month, year), day)) return false;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T') return false;
  if (!ParseDigits(s.substr(11, 2), 0, 23, hour) || !ParseDigits(s.substr(14, 2), 0, 59, minute) ||
      !ParseDigits(s.substr(17, 2), 0, 59, second))
    return false;
  if (s[13] != ':' || s[16] != ':') return false;
  s.remove_prefix(19);
  int nsec = 0;
  // A point without a digit after it is left in s and then fails the zone checks below.
  if (s.size() >= 2 && s[0] == '.' && s[1] >= '0' && s[1] <= '9') {
    std::size_t n = 1;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    // Digits past the ninth are dropped.
    int scale = 100000000;
    for (std::size_t i = 1; i < n && scale > 0; ++i, scale /= 10) nsec += (s[i] - '0') * scale;
    s.remove_prefix(n);
  }
  // The fields are first taken as UTC; a numeric offset is subtracted further down.
  Time t = FromCivil(year, month, day, hour, minute, second, nsec);
  if (s.size() == 1 && s[0] == 'Z') {
    out = t;
    return true;
  }
  if (s.size() != 6) return false;
  int oh, om;
  if (!ParseDigits(s.substr(1, 2), 0, 23, oh) || !ParseDigits(s.substr(4, 2), 0, 59, om))
    return false;
  if ((s[0] != '+' && s[0] != '-') || s[3] != ':') return false;
  std::int32_t off = (oh * 60 + om) * 60;
  if (s[0] == '-') off = -off;
  // Local time is UTC plus offset, so 11:00 at +02:00 is 09:00 UTC. This must come before the
  // LocalZone call, because the local offset depends on the true instant.
  t.sec -= off;
  std::int32_t localOff;
  LocalZone(t.sec, localOff, nullptr);
  out = localOff == off ? t.InLocal() : t.InFixed(off);
  return true;
}

}  // namespace toolkit
