/*
 * Turns a report row and its country's setting into the last and next assessment dates. Read loads
 * the settings into a map by country name, For picks the one that serves a country, and CvRowDates
 * combines it with the row. Failure tells whether the map was read whole.
 */
#include "edition/reports/cvdates.h"

#include "edition/analysis/lookup.h"
#include "edition/helper/dates.h"
#include "toolkit/convert.h"

namespace edition::reports {

using edition::helper::AddMonthsLocal;
using edition::helper::AddMonthsUTC;
using edition::helper::DayMonthYear;
using toolkit::M;
using toolkit::Time;
using toolkit::Value;

std::string CvDates::NextText() const { return next ? DayMonthYear(*next) : std::string(); }

CvSettings CvSettings::Read(const BaseController& base) {
  CvSettings s;
  const analysis::Rows settings = analysis::Find(base, "settingassessmentdate");
  for (const Value& v : settings.rows.items()) s.Add(v.ToMap());
  s.noCursor = settings.noCursor;
  s.err = settings.err;
  return s;
}

std::string CvSettings::Failure() const {
  if (noCursor) return std::string(analysis::kNoCursor);
  return err ? err.Text() : std::string();
}

void CvSettings::Add(const M& setting) {
  byCountry_[toolkit::ToString(setting.Get("countryname"))] = setting;
}

// An empty country skips the exact lookup, so a setting stored under an empty name never serves
// it; it goes straight to "ALL".
M CvSettings::For(const std::string& country) const {
  auto it = !country.empty() ? byCountry_.find(country) : byCountry_.end();
  if (it == byCountry_.end()) it = byCountry_.find("ALL");
  return it == byCountry_.end() ? M::Make() : it->second;
}

CvDates CvRowDates(const M& row, const M& setting, const Time& yesterday, bool clamped) {
  const edition::helper::MonthEnd end =
      clamped ? edition::helper::MonthEnd::Clamps : edition::helper::MonthEnd::RunsOn;
  CvDates d;
  const Value lastValue = row.Get("lastcefassmtdate");
  const Time* last = lastValue.AsTime();
  // "NULL" and the zero time are no date (never a day of year 1).
  const bool lastNull = row.GetString("lastcefassmtdate") == "NULL" || (last && last->IsZero());
  if (last && !lastNull) d.last = DayMonthYear(last->InLocal());

  const std::int64_t months = setting.GetInt("recurrencepattern");
  // The months count either from the row's own last date, in local time, or from a fixed date in
  // UTC: base "15-01-2024" with 6 months gives 15-07-2024.
  if (setting.GetString("basedofrecurrence") == "lastcefassmtdate") {
    if (last && !lastNull) d.next = AddMonthsLocal(*last, months, end);
  } else if (setting.Has("basedofrecurrence")) {
    const Time base = toolkit::String2Date(setting.GetString("basedofrecurrence"), "dd-MM-yyyy");
    // A base that is no dd-MM-yyyy date gives none.
    if (!base.IsZero()) d.next = AddMonthsUTC(base, months, end);
  }
  // Before is strict: a next date equal to yesterday is not ahead, one of today is.
  d.ahead = d.next && yesterday.Before(*d.next);
  return d;
}

}  // namespace edition::reports
