// /live/reportcontrolverification/...: the CEF sign-off control-verification
// report: its page, filter lists, grid, Excel export, saved report
// configurations and the lists of last and next CEF assessments. The bodies
// are shared with the 2016 edition (edition/reports/routes.h).
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/reports/lists.h"
#include "edition/reports/routes.h"
#include "wendle/app.h"

namespace live {

class ReportControlVerificationController {
 public:
  explicit ReportControlVerificationController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  WENDLE_CONTROLLER(ReportControlVerificationController, REPORT_PAGE_ROUTE(),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetCountry"),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetLegalEntity"),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetBusinessFunction"),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetProduct"),
                    REPORT_BODY_ROUTE("GetDataControlVerification", GetDataControlVerification),
                    REPORT_BODY_ROUTE("GetExcel", GetControlVerificationExcel),
                    REPORT_BODY_ROUTE("SaveReportConfig", SaveReportConfig),
                    REPORT_BODY_ROUTE("GetNameConfig", GetNameConfig),
                    REPORT_BODY_ROUTE("GetListLastCEF", GetListLastCEF),
                    REPORT_BODY_ROUTE("GetListNextCEF", GetListNextCEF))

  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
