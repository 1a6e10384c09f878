// Route bodies of the widget analysis page: the summary-box catalogue and
// values, widget templates, recipients, data dates and process owners. The
// page's own routes (RouteSet::Analysis) write action records; their copies
// under /live/widgetduplicate/ (RouteSet::Widget) answer alike without.
#pragma once

#include <cstddef>

#include "edition/base/base.h"
#include "edition/routes/validation.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}
namespace wendle {
class WebContext;
}

namespace edition::routes {

toolkit::Value WidgetAnalysisPage(const BaseController& base, wendle::WebContext& k);
// The widget page of the second route set (widgetduplicate/default.html with
// the layout's own partials; no page rights).
toolkit::Value WidgetDuplicatePage(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetListSummaryBox(const BaseController& base, wendle::WebContext& k, RouteSet set);
toolkit::Value GetWidgetSummaryBox(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Folds and keeps, unless kept already, the boxes the widget pages show first
// (their first picks, no filter) over conn's summary-box rows, as the route
// keeps them: for after a run has published them. Whether it kept any.
bool KeepDefaultWidgetBoxes(holdra::IConnection* conn);
// The same for the first picks from..to-1 of the four, in the pages' order:
// for spreading them over the parts of a background job.
bool KeepDefaultWidgetBoxes(holdra::IConnection* conn, std::size_t from, std::size_t to);
toolkit::Value SaveWidgetTemplate(const BaseController& base, wendle::WebContext& k, RouteSet set);
toolkit::Value GetTemplateName(const BaseController& base, wendle::WebContext& k, RouteSet set);
toolkit::Value GetDetailsTemplateName(const BaseController& base, wendle::WebContext& k,
                                      RouteSet set);
toolkit::Value GetListEmail(const BaseController& base, wendle::WebContext& k, RouteSet set);
toolkit::Value GetDLName(const BaseController& base, wendle::WebContext& k, RouteSet set);
toolkit::Value GetDateGenerate(const BaseController& base, wendle::WebContext& k, RouteSet set);
// The process owners of the filter scope (the page's own route only).
toolkit::Value GetMapper(const BaseController& base, wendle::WebContext& k);

}  // namespace edition::routes
