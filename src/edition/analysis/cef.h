// The CEF product assessment's validation dates: the last CEF assessment
// date of the country's CEF report row and the next validation date that the
// assessment-date setting derives from it (or from a fixed base date), in
// the "dd-mm-y" form the page shows; and the subgroup number of a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "edition/analysis/lookup.h"
#include "edition/base/base.h"
#include "toolkit/value.h"

namespace edition::analysis {

// A calendar date; the year has as many digits as it needs.
struct CivilDate {
  std::int64_t year = 1;
  int month = 1;
  int day = 1;
  bool operator==(const CivilDate& o) const {
    return year == o.year && month == o.month && day == o.day;
  }
};

// The date `months` months later (earlier when negative), keeping the day
// of the month: with clamp a day past the new month's end becomes that
// month's last day (31 August + 6 months is 28 February, or 29 in a leap
// year); without, it carries into the month after (3 March).
CivilDate AddMonths(CivilDate d, std::int64_t months, bool clamp);

// "%02d-%02d-%d": two-digit day and month, the year in full (05-03-2018,
// the zero date 01-01-1).
std::string ValidationDateText(const CivilDate& d);

// The subgroup number of a request: an optional sign, then decimal digits
// (leading zeros allowed), nothing else; anything else, or a number beyond
// 64 bits, reads 0.
std::int64_t ParseSubgroupId(std::string_view text);

struct ValidationDates {
  std::string last;  // empty when there is no last assessment date
  std::string next;  // empty when there is no next validation date
};

// The dates from a CEF report row (empty when none was read) and the
// country's assessment-date setting (empty when none applies):
// - last: the row's "lastcefassmtdate" when it is a stored date (other than
//   the zero time), read in the server's local zone; anything else (missing,
//   "NULL", null, text, numbers) is none;
// - next: "basedofrecurrence" "lastcefassmtdate" adds "recurrencepattern"
//   months to the last date (none without it); any other base is read as a
//   dd-MM-yyyy date plus those months (none when the text does not fit); no
//   "basedofrecurrence" at all gives none;
// - with `sound` (the profile's Reports.AssessmentDatesClamped) months stop
//   at the month's end; otherwise a day past the month's end carries on.
ValidationDates CefValidationDates(const toolkit::M& report, const toolkit::M& setting, bool sound);

// The assessment-date setting that applies to a country: of the records
// named "ALL" or the country, the only one read, else the last one read
// named the country; an empty map when none (a read that fails keeps what
// it read, no cursor reads as none). `read`, when given, takes the read
// (its failure, for a caller that must not date from a failed read).
toolkit::M SettingAssessmentDate(const BaseController& base, const std::string& country,
                                 Rows* read = nullptr);

// The assessment record of one subgroup in one receiving country, the
// first of "CEFAssessmentChart" with that "receivercountry" and "sbgroupid"
// (an empty map when none is read), with "lastvalidation" and
// "nextvalidation" set from the subgroup's CEF report row ("datacefreport",
// whose failed read is `read`) and the setting of that row's country (a
// failed read of the settings is `read` too, with both dates empty).
struct CefDetail {
  Rows read;  // the assessment read, for the route's frame
  toolkit::M record;
};
CefDetail CefAssessmentDetail(const BaseController& base, const std::string& country,
                              std::int64_t subgroup);

}  // namespace edition::analysis
