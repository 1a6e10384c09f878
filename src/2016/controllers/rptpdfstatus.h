// /2016/rptpdfstatus/...: the status PDF page and report, and the fixed
// test mail.
#pragma once

#include "2016/controllers/reportpdf.h"

namespace ed2016 {

struct RptPDFStatusController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(RptPDFStatusController, ED2016_PDF_ROUTE("RptPDFStatusController", ReportPage),
                    PdfPostOnly(ED2016_PDF_ROUTE("ControlRpt", ControlRpt,
                                                 ::edition::pdfreport::StatusReport())),
                    PdfPostOnly(ED2016_PDF_ROUTE("SendMail", SendTestMail)))
};

}  // namespace ed2016
