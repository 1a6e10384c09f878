// /live/regulatoryreporting/...: the regulatory report of resolution
// barriers ("FMI_TPS" dependencies of status "C"): its page, six filter
// lists, grid and Excel export.
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/reports/lists.h"
#include "wendle/app.h"

namespace live {

class RegulatoryReportingController {
 public:
  explicit RegulatoryReportingController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value GetDataGridRegulatory(wendle::WebContext& k);
  toolkit::Value GetExcel(wendle::WebContext& k);

  WENDLE_CONTROLLER(RegulatoryReportingController, REPORT_PAGE_ROUTE(),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetReceiverCountry"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetReceiverLegalEntity"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetSupplierCountry"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetSupplierLegalEntity"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetBusinessFunction"),
                    REPORT_LIST_ROUTE("regulatoryreporting", "GetProduct"),
                    WENDLE_ROUTE(GetDataGridRegulatory), WENDLE_ROUTE(GetExcel))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
