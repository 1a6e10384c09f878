// /live/cefassessment/...: the CEF assessment page: the CEF menu tree per
// receiving country and legal entity, the product fields per business
// category, the CEF criteria details and the filter lists.
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/reports/lists.h"
#include "edition/routes/cefassessment.h"
#include "live/models/reports.h"
#include "wendle/app.h"

namespace live {

class CEFAssessmentController {
 public:
  explicit CEFAssessmentController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value GetData(wendle::WebContext& k);
  toolkit::Value GetFields(wendle::WebContext& k);
  toolkit::Value GetDetailsReport(wendle::WebContext& k);

  // The menu condition over "CEFAssessmentMenu" (country, legal) and the
  // report condition over "rawcefreport" (countryname, categoryname,
  // receiverlegalentity, subgroupname), written into `cond`.
  static toolkit::M FilterTkm(const CEFReport& r, toolkit::M cond);
  static toolkit::M FilterTkm2(const CEFReport2& r, toolkit::M cond);

  WENDLE_CONTROLLER(CEFAssessmentController, EDITION_ROUTE("Default", edition::routes::CefAssessmentPage),
                    EDITION_ROUTE("GetListTab", edition::routes::CefAssessmentTabs),
                    WENDLE_ROUTE(GetData), WENDLE_ROUTE(GetFields), WENDLE_ROUTE(GetDetailsReport),
                    REPORT_LIST_ROUTE("cefassessment", "GetReceiverCountry"),
                    REPORT_LIST_ROUTE("cefassessment", "GetLegalEntity"),
                    REPORT_LIST_ROUTE("cefassessment", "GetLegalEntity2"),
                    REPORT_LIST_ROUTE("cefassessment", "GetBusiness"),
                    REPORT_LIST_ROUTE("cefassessment", "GetProductFunction"))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
