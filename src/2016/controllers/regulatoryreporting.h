// /2016/regulatoryreporting/...: the regulatory report of resolution
// barriers ("TPS" suppliers, status "C"): its page, six filter lists, grid
// and Excel export, all on the report bodies both editions share.
#pragma once

#include "2016/controllers/controller.h"
#include "edition/reports/lists.h"
#include "edition/reports/regulatory.h"

namespace ed2016 {

struct RegulatoryReportingController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(RegulatoryReportingController, REPORT_PAGE_ROUTE(),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetReceiverCountry"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetReceiverLegalEntity"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetSupplierCountry"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetSupplierLegalEntity"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetBusinessFunction"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetProduct"),
                    EDITION_ROUTE("GetDataGridRegulatory", edition::reports::RegulatoryGrid),
                    EDITION_ROUTE("GetExcel", edition::reports::RegulatoryExcel))
};

}  // namespace ed2016
