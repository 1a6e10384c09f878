// Route bodies of the control-verification and status report pages that
// both editions' route tables point at (docs/sharing/reports.md): the
// control-verification grid, export, saved configurations and CEF lists,
// and the status grid and export. What differs between the editions is read
// from the profile's Reports policy.
#pragma once

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::reports {

// ---- control verification (controlverification.cpp) ----
toolkit::Value GetDataControlVerification(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetControlVerificationExcel(const BaseController& base, wendle::WebContext& k);
toolkit::Value SaveReportConfig(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetNameConfig(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetListLastCEF(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetListNextCEF(const BaseController& base, wendle::WebContext& k);

// ---- status reporting (status.cpp) ----
toolkit::Value GetDataGridStatus(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetStatusExcel(const BaseController& base, wendle::WebContext& k);

}  // namespace edition::reports

// A route of a report controller (shared base in `base`) served by a body
// of this file.
#define REPORT_BODY_ROUTE(name, body)                                            \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return ::edition::reports::body(*c.base, k);                                  \
  })
