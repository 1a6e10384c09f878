// /live/rptpdfstatus/...: the status PDF page and report, and the fixed
// test mail.
#pragma once

#include "live/controllers/reportpdf.h"

namespace live {

class RptPDFStatusController {
 public:
  explicit RptPDFStatusController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  WENDLE_CONTROLLER(RptPDFStatusController, LIVE_PDF_ROUTE("RptPDFStatusController", ReportPage),
                    PdfPostOnly(LIVE_PDF_ROUTE("ControlRpt", ControlRpt,
                                               ::edition::pdfreport::StatusReport())),
                    PdfPostOnly(LIVE_PDF_ROUTE("SendMail", SendTestMail)))

  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
