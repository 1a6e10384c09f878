// /live/reportpdf/...: the control-verification PDF page and report, the
// report mail, the stored HTML download and the sample PDF. The bodies are
// shared with the other report-PDF controllers (edition/pdfreport).
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/pdfreport/routes.h"
#include "wendle/app.h"

// A route of a report-PDF controller (shared base in the member `base`)
// served by a body of edition/pdfreport.
#define LIVE_PDF_ROUTE(name, body, ...)                                          \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) {                   \
    return ::edition::pdfreport::body(*c.base, k __VA_OPT__(, ) __VA_ARGS__);    \
  })

namespace live {

// Routes that write files or send mail answer POST only.
inline wendle::ControllerRoute PdfPostOnly(wendle::ControllerRoute r) {
  r.ChangesData = true;
  return r;
}

class ReportPDFController {
 public:
  explicit ReportPDFController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  WENDLE_CONTROLLER(
      ReportPDFController, LIVE_PDF_ROUTE("ReportPDFController", ReportPage),
      PdfPostOnly(LIVE_PDF_ROUTE("ControlRpt", ControlRpt,
                                 ::edition::pdfreport::ControlVerificationReport())),
      PdfPostOnly(LIVE_PDF_ROUTE("SendMail", SendReportMail)),
      PdfPostOnly(LIVE_PDF_ROUTE("WriteFileHtml", WriteFileHtml)),
      PdfPostOnly(LIVE_PDF_ROUTE("CokTest", CokTest)))

  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
