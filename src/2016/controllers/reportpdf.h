// /2016/reportpdf/...: the control-verification PDF page and report, the
// report mail, the stored HTML download and the sample PDF, on the bodies
// shared with live (edition/pdfreport, docs/sharing/reports.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/pdfreport/routes.h"

// A route of a report-PDF controller served by a body of edition/pdfreport;
// routes that write files or send mail answer POST only.
#define ED2016_PDF_ROUTE(name, body, ...)                                       \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) {                  \
    return ::edition::pdfreport::body(*c.base, k __VA_OPT__(, ) __VA_ARGS__);   \
  })

namespace ed2016 {

inline wendle::ControllerRoute PdfPostOnly(wendle::ControllerRoute r) {
  r.ChangesData = true;
  return r;
}

struct ReportPDFController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(
      ReportPDFController, ED2016_PDF_ROUTE("ReportPDFController", ReportPage),
      PdfPostOnly(ED2016_PDF_ROUTE("ControlRpt", ControlRpt,
                                   ::edition::pdfreport::ControlVerificationReport())),
      PdfPostOnly(ED2016_PDF_ROUTE("SendMail", SendReportMail)),
      PdfPostOnly(ED2016_PDF_ROUTE("WriteFileHtml", WriteFileHtml)),
      PdfPostOnly(ED2016_PDF_ROUTE("CokTest", CokTest)))
};

}  // namespace ed2016
