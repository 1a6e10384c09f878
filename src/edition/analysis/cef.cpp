#include "edition/analysis/cef.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "holdra/filter.h"
#include "toolkit/convert.h"

namespace edition::analysis {

using toolkit::M;
using toolkit::Time;
using toolkit::Value;

namespace {

bool Leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

CivilDate FromTime(const Time& t) {
  const Time::Civil c = t.ToCivil();
  return CivilDate{c.year, c.month, c.day};
}

// The last assessment date of the row: a stored date other than the zero
// time; null, text, numbers and the rest are none (they would show as year 1).
std::optional<CivilDate> LastAssessment(const M& report) {
  const Value v = report.Get("lastcefassmtdate");
  const Time* t = v.AsTime();
  if (!t || t->IsZero()) return std::nullopt;
  return FromTime(t->InLocal());
}

}  // namespace

CivilDate AddMonths(CivilDate d, std::int64_t months, bool clamp) {
  // Whole months since year 0 in 128 bits, so no count of months overflows.
  const __int128 total = static_cast<__int128>(d.year) * 12 + (d.month - 1) + months;
  __int128 year = total / 12;
  __int128 month0 = total % 12;
  if (month0 < 0) {
    month0 += 12;
    year -= 1;
  }
  CivilDate out{static_cast<std::int64_t>(year), static_cast<int>(month0) + 1, d.day};
  const int dim = DaysIn(out.year, out.month);
  if (clamp) {
    // A day past the new month's end stops at its last day.
    out.day = std::min(out.day, dim);
  } else if (out.day > dim) {
    // It carries into the next month (at most once: no month is shorter
    // than 28 days).
    out.day -= dim;
    if (++out.month > 12) {
      out.month = 1;
      ++out.year;
    }
  }
  return out;
}

std::string ValidationDateText(const CivilDate& d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%lld", d.day, d.month, static_cast<long long>(d.year));
  return buf;
}

std::int64_t ParseSubgroupId(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  // Accumulated as a negative number so that the 64-bit minimum fits.
  std::int64_t n = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return 0;
    if (n < (std::numeric_limits<std::int64_t>::min() + (c - '0')) / 10) return 0;
    n = n * 10 - (c - '0');
  }
  if (negative) return n;
  if (n == std::numeric_limits<std::int64_t>::min()) return 0;
  return -n;
}

ValidationDates CefValidationDates(const M& report, const M& setting, bool sound) {
  ValidationDates out;
  // A missing, zero or unreadable date is no date in either rule (never a
  // day of year 1); `sound` keeps only its month-end rule.
  const std::optional<CivilDate> last = LastAssessment(report);
  if (last) out.last = ValidationDateText(*last);
  const std::int64_t months = setting.GetInt("recurrencepattern");
  std::optional<CivilDate> next;
  if (setting.GetString("basedofrecurrence") == "lastcefassmtdate") {
    if (last) next = AddMonths(*last, months, sound);
  } else if (setting.Has("basedofrecurrence")) {
    // A base that is no dd-MM-yyyy date gives no next date.
    const Time base = toolkit::String2Date(setting.GetString("basedofrecurrence"), "dd-MM-yyyy");
    if (!base.IsZero()) next = AddMonths(FromTime(base.InUTC()), months, sound);
  }
  if (next) out.next = ValidationDateText(*next);
  return out;
}

M SettingAssessmentDate(const BaseController& base, const std::string& country, Rows* read) {
  auto eq = [](const std::string& v) { return holdra::Filter{"countryname", "$eq", Value(v)}; };
  Rows r = Find(base, "settingassessmentdate", {holdra::Or(eq("ALL"), eq(country))});
  if (read) {
    read->noCursor = r.noCursor;
    read->cursorError = r.cursorError;
    read->err = r.err;
  }
  if (r.rows.size() == 1) return r.rows.at(0).ToMap();
  M kept = M::Make();
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    if (row.GetString("countryname") == country) kept = row;
  }
  return kept;
}

CefDetail CefAssessmentDetail(const BaseController& base, const std::string& country,
                              std::int64_t subgroup) {
  CefDetail out;
  out.read = First(base.Ctx.Connection, "CEFAssessmentChart",
                   Stages({Stage("$match", Value(M{{"receivercountry", Value(country)},
                                                   {"sbgroupid", Value(subgroup)}}))}));
  M rec = out.read.rows.size() ? out.read.rows.at(0).ToMap() : M::Make();
  if (rec.IsNil()) rec = M::Make();
  rec.Set("lastvalidation", Value(""));
  rec.Set("nextvalidation", Value(""));
  if (rec.Has("sbgroupid")) {
    const Rows report =
        Find(base, "datacefreport", {holdra::Filter{"subgroupid", "$eq", rec.Get("sbgroupid")}});
    // Dates from a report read that failed would read as no dates.
    if (!report) {
      out.read = report;
      out.record = rec;
      return out;
    }
    const M row = report.rows.size() ? report.rows.at(0).ToMap() : M::Make();
    Rows settingRead;
    const M setting = SettingAssessmentDate(base, row.GetString("countryname"), &settingRead);
    // Nor is a next date from settings read in part.
    if (!settingRead) {
      out.read = settingRead;
      out.record = rec;
      return out;
    }
    const ValidationDates d =
        CefValidationDates(row, setting, base.Profile().Reports.AssessmentDatesClamped);
    rec.Set("lastvalidation", Value(d.last));
    rec.Set("nextvalidation", Value(d.next));
  }
  out.record = rec;
  return out;
}

}  // namespace edition::analysis
