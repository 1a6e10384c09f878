// /live/reportcontrolverification/...: the CEF sign-off control-verification
// report: its page, filter lists, grid, Excel export, saved report
// configurations and the lists of last and next CEF assessments.
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/reports/lists.h"
#include "wendle/app.h"

namespace live {

class ReportControlVerificationController {
 public:
  explicit ReportControlVerificationController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value GetDataControlVerification(wendle::WebContext& k);
  toolkit::Value GetExcel(wendle::WebContext& k);
  toolkit::Value SaveReportConfig(wendle::WebContext& k);
  toolkit::Value GetNameConfig(wendle::WebContext& k);
  toolkit::Value GetListLastCEF(wendle::WebContext& k);
  toolkit::Value GetListNextCEF(wendle::WebContext& k);

  WENDLE_CONTROLLER(ReportControlVerificationController, REPORT_PAGE_ROUTE(),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetCountry"),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetLegalEntity"),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetBusinessFunction"),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetProduct"),
                    WENDLE_ROUTE(GetDataControlVerification), WENDLE_ROUTE(GetExcel),
                    WENDLE_ROUTE(SaveReportConfig), WENDLE_ROUTE(GetNameConfig),
                    WENDLE_ROUTE(GetListLastCEF), WENDLE_ROUTE(GetListNextCEF))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
