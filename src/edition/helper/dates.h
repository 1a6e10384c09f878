// Calendar steps of the report routes: days and months moved in the local
// zone or in UTC (a day the new month lacks running on, or stopping at the
// month's end), and whole days between two instants.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/value.h"

namespace edition::helper {

// The instant moved back by whole calendar days in the local zone, at the
// same clock time (yesterday: DaysBefore(Now(), 1)).
toolkit::Time DaysBefore(const toolkit::Time& t, int days);

// What a day the new month lacks becomes: it runs on into the next month
// (31 August + 6 months is 3 March), or stops at the month's last day (28 or
// 29 February).
enum class MonthEnd { RunsOn, Clamps };

// The instant moved by whole calendar months, keeping the day of the month
// and the clock time, in the local zone (AddMonthsLocal) or in UTC
// (AddMonthsUTC); a day the month lacks as `end` says. The result is held
// in that zone.
toolkit::Time AddMonthsLocal(const toolkit::Time& t, std::int64_t months,
                             MonthEnd end = MonthEnd::RunsOn);
toolkit::Time AddMonthsUTC(const toolkit::Time& t, std::int64_t months,
                           MonthEnd end = MonthEnd::RunsOn);

// The span from `from` to `to` in hours with their fraction, divided by 24
// and truncated toward zero.
std::int64_t WholeDays(const toolkit::Time& from, const toolkit::Time& to);

// "%02d-%02d-%d" of the day, month and year in the time's own zone.
std::string DayMonthYear(const toolkit::Time& t);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of the civil time in the local zone (the Z is
// a plain letter; milliseconds cut).
std::string LocalStampZ(const toolkit::Time& t);

}  // namespace edition::helper
