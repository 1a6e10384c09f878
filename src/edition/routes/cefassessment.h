// What both editions' CEF assessment pages share: the page with its three
// report include files, and the tab list of the caller's session.
#pragma once

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

// The page, every right false, with "cefassessment/report1.html" to
// "report3.html" as its include files.
toolkit::Value CefAssessmentPage(const BaseController& base, wendle::WebContext& k);
// The tabs of the group "CEFASSESSMENT" the session's user may open, as the
// envelope's data; a failed look-up answers the envelope with its text.
toolkit::Value CefAssessmentTabs(const BaseController& base, wendle::WebContext& k);

}  // namespace edition::routes
