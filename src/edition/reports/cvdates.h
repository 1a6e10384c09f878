// The control-verification dates of one CEF report row: its last assessment
// day and the next one its country's assessment-date setting gives, and
// whether that next day still lies ahead. The grid computes them so, and in
// live the workbook and the report PDF take the same values, so that a row
// reads the same on the page, in the file and on paper.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "edition/base/base.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace edition::reports {

struct CvDates {
  std::string last;                  // "dd-MM-yyyy", empty when none
  std::optional<toolkit::Time> next;  // none when the setting gives none
  bool ahead = false;                // next lies after yesterday

  // "dd-MM-yyyy" of the next day, empty when none.
  std::string NextText() const;
  // The status texts the grid shows: "true" while the next day lies ahead.
  const char* Status() const { return ahead ? "true" : "false"; }
};

// The assessment-date settings by country name ("settingassessmentdate";
// of several records of one country the one read last wins; "ALL" serves a
// country without one of its own). A failed read keeps what it read and
// says so: settings read in part are no stored settings, so a caller that
// answers from them answers the failure instead.
class CvSettings {
 public:
  static CvSettings Read(const BaseController& base);
  // The read's failure: no cursor came, or the fetch failed part-way.
  bool noCursor = false;
  toolkit::Error err;
  // That failure's text ("109. Cursor Not initialized.." without a cursor,
  // else the fetch's error); empty when the settings were read whole.
  std::string Failure() const;
  void Add(const toolkit::M& setting);
  // The setting of the country, else "ALL"'s, else an empty map.
  toolkit::M For(const std::string& country) const;

 private:
  std::map<std::string, toolkit::M> byCountry_;
};

// The dates of one row. clamped: the profile's Reports.AssessmentDatesClamped
// (the month-end rule); a missing, zero or unreadable date is no date either way.
CvDates CvRowDates(const toolkit::M& row, const toolkit::M& setting,
                   const toolkit::Time& yesterday, bool clamped);

}  // namespace edition::reports
