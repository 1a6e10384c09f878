// /2016/rptpdfregulator/...: the regulatory PDF page and report, and the
// fixed test mail.
#pragma once

#include "2016/controllers/reportpdf.h"

namespace ed2016 {

struct RptPDFRegulatorController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(RptPDFRegulatorController,
                    ED2016_PDF_ROUTE("RptPDFRegulatorController", ReportPage),
                    PdfPostOnly(ED2016_PDF_ROUTE("ControlRpt", ControlRpt,
                                                 ::edition::pdfreport::RegulatoryReport())),
                    PdfPostOnly(ED2016_PDF_ROUTE("SendMail", SendTestMail)))
};

}  // namespace ed2016
