// /2016/statusreporting/...: the status report: its page, seven filter
// lists, the server-paged grid and the Excel export, on the bodies shared
// with live (docs/sharing/reports.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/reports/lists.h"
#include "edition/reports/routes.h"

namespace ed2016 {

struct StatusReportingController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(StatusReportingController, REPORT_PAGE_ROUTE(),
                    REPORT_LIST_ROUTE("statusreporting", "GetReceiverCountry"),
                    REPORT_LIST_ROUTE("statusreporting", "GetReceiverLegalEntity"),
                    REPORT_LIST_ROUTE("statusreporting", "GetSupplierCountry"),
                    REPORT_LIST_ROUTE("statusreporting", "GetSupplierLegalEntity"),
                    REPORT_LIST_ROUTE("statusreporting", "GetSupplierType"),
                    REPORT_LIST_ROUTE("statusreporting", "GetBusinessFunction"),
                    REPORT_LIST_ROUTE("statusreporting", "GetProduct"),
                    REPORT_BODY_ROUTE("GetDataGridStatus", GetDataGridStatus),
                    REPORT_BODY_ROUTE("GetExcel", GetStatusExcel))
};

}  // namespace ed2016
