// /2016/reportcontrolverification/...: the control-verification report: its
// page, four filter lists, grid, saved report configurations, last and next
// CEF lists and Excel export, on the bodies shared with live
// (docs/sharing/reports.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/reports/lists.h"
#include "edition/reports/routes.h"

namespace ed2016 {

struct ReportControlVerificationController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(ReportControlVerificationController, REPORT_PAGE_ROUTE(),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetCountry"),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetLegalEntity"),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetBusinessFunction"),
                    REPORT_LIST_ROUTE("reportcontrolverification", "GetProduct"),
                    REPORT_BODY_ROUTE("GetDataControlVerification", GetDataControlVerification),
                    REPORT_BODY_ROUTE("SaveReportConfig", SaveReportConfig),
                    REPORT_BODY_ROUTE("GetNameConfig", GetNameConfig),
                    REPORT_BODY_ROUTE("GetListLastCEF", GetListLastCEF),
                    REPORT_BODY_ROUTE("GetListNextCEF", GetListNextCEF),
                    REPORT_BODY_ROUTE("GetExcel", GetControlVerificationExcel))
};

}  // namespace ed2016
