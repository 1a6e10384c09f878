// The helpers that the analysis page's controller and the widget page's
// copy share (not routes): list de-duplication, the assessment-date
// settings of a country, the two filter condition builders and the widget
// mail's role-name resolution. Both controllers derive from this and reach
// their base controller through it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "edition/analysis/cef.h"
#include "edition/analysis/filter.h"
#include "edition/base/base.h"
#include "edition/helper/sort.h"
#include "edition/routes/widgetmail.h"
#include "toolkit/value.h"

namespace live {

class AnalysisHelpers {
 public:
  explicit AnalysisHelpers(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  // Removes repeated texts, keeping the first of each in order.
  static void DistinctArray(std::vector<std::string>& list) { edition::DistinctArray(list); }
  // The assessment-date settings of a country: its own record, else the
  // "ALL" record when that is the only match; empty when none.
  toolkit::M getsettingassessmentdate(const std::string& country) const {
    return edition::analysis::SettingAssessmentDate(*base, country);
  }
  // The condition builders of the analysis filter (edition/analysis/filter.h).
  static void FilterDefaultOCIRAnalysis(const edition::analysis::FilterDefaultOCIR& f,
                                        toolkit::M& cond) {
    edition::analysis::FilterDefaultOCIRAnalysis(f, cond);
  }
  static void FilterDefaultSummaryBox(const edition::analysis::FilterDefaultOCIR& f,
                                      toolkit::M& cond) {
    edition::analysis::FilterDefaultSummaryBox(f, cond);
  }
  // The addresses of the role holders of the filtered catalogue
  // (edition/routes/widgetmail.h).
  std::pair<std::vector<std::string>, std::vector<std::string>> GetListManager(
      std::vector<std::string> to, std::vector<std::string> cc,
      const std::vector<std::string>& listManager, const std::vector<std::string>& listManagerCC,
      const std::vector<std::string>& managerGroup,
      const edition::routes::FilterEmailWidget& req) const {
    return edition::routes::GetListManager(*base, std::move(to), std::move(cc), listManager,
                                           listManagerCC, managerGroup, req);
  }

 protected:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
