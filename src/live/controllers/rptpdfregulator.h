// /live/rptpdfregulator/...: the regulatory PDF page and report, and the
// fixed test mail.
#pragma once

#include "live/controllers/reportpdf.h"

namespace live {

class RptPDFRegulatorController {
 public:
  explicit RptPDFRegulatorController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  WENDLE_CONTROLLER(RptPDFRegulatorController,
                    LIVE_PDF_ROUTE("RptPDFRegulatorController", ReportPage),
                    PdfPostOnly(LIVE_PDF_ROUTE("ControlRpt", ControlRpt,
                                               ::edition::pdfreport::RegulatoryReport())),
                    PdfPostOnly(LIVE_PDF_ROUTE("SendMail", SendTestMail)))

  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
