// /live/statusreporting/...: the status report of the service
// dependencies' barrier data: its page, seven filter lists, the grid paged
// and sorted on the server, and the Excel export. The bodies are shared
// with the 2016 edition (edition/reports/routes.h).
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/reports/lists.h"
#include "edition/reports/routes.h"
#include "wendle/app.h"

namespace live {

class StatusReportingController {
 public:
  explicit StatusReportingController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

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

  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
