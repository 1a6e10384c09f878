// /live/regulatoryreporting/...: the regulatory report of resolution
// barriers ("FMI_TPS" dependencies of status "C"): its page, six filter
// lists, grid and Excel export (shared bodies, edition/reports).
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/reports/lists.h"
#include "edition/reports/regulatory.h"
#include "wendle/app.h"

namespace live {

class RegulatoryReportingController {
 public:
  explicit RegulatoryReportingController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  WENDLE_CONTROLLER(RegulatoryReportingController, REPORT_PAGE_ROUTE(),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetReceiverCountry"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetReceiverLegalEntity"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetSupplierCountry"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetSupplierLegalEntity"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetBusinessFunction"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetProduct"),
                    EDITION_ROUTE("GetDataGridRegulatory", edition::reports::RegulatoryGrid),
                    EDITION_ROUTE("GetExcel", edition::reports::RegulatoryExcel))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
