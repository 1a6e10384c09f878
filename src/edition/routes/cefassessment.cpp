/*
 * Answers the two requests of the CEF assessment page: one renders the page through the shared
 * admin-page route, the other opens a JSON route, looks up the session's tabs and returns them in
 * the route's envelope.
 */
#include "edition/routes/cefassessment.h"

#include "acl/acl.h"
#include "edition/routes/pages.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

using toolkit::Value;

Value CefAssessmentPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(
      base, k,
      AdminPage{{"cefassessment/report1.html", "cefassessment/report2.html", "cefassessment/report3.html"},
                "View Page",
                true});
}

Value CefAssessmentTabs(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "Get data list tab", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  // A session without an id gives an empty text, so the look-up still gets a text value.
  const Value session(toolkit::ToString(k.Session("sessionid", Value(std::string()))));
  auto tabs = acl::GetListTabBySessionId(session, "CEFASSESSMENT");
  if (tabs.err) {
    route.Result().Message = tabs.err.Text();
    return route.Answer();
  }
  route.Result().IsError = false;
  route.Result().Data = Value(tabs.value);
  return route.Answer();
}

}  // namespace edition::routes
