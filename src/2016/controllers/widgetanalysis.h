// /2016/widgetanalysis/...: the widget analysis page: its widget templates,
// the summary-box catalogue and values, and the mail recipients, on the
// bodies shared with live (docs/sharing/reports.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/charts.h"
#include "edition/routes/scenarios.h"
#include "edition/routes/widgets.h"

namespace ed2016 {

// Binds this page's route names to functions shared with the other edition and keeps no state of
// its own. The handlers written out as lambdas pass the inherited base and the request context to
// a shared function, fix the Analysis route set, and return its Value as the answer.
struct WidgetAnalysisController : Controller {
  using Controller::Controller;

  // The two template-name routes are spelled out because their route text, ending in "NAme",
  // differs in case from the shared functions they call. Tidying that spelling would change the
  // name a caller has to request.
  WENDLE_CONTROLLER(WidgetAnalysisController, NV_BODY_ROUTE("Default", WidgetAnalysisPage),
                    NV_CHART_ROUTE(SaveWidgetTemplate, Analysis),
                    WENDLE_ROUTE_AS("GetTemplateNAme",
                                    [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value {
                                      return ::edition::routes::GetTemplateName(
                                          *c.base, k, ::edition::routes::RouteSet::Analysis);
                                    }),
                    WENDLE_ROUTE_AS("GetDetailsTemplateNAme",
                                    [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value {
                                      return ::edition::routes::GetDetailsTemplateName(
                                          *c.base, k, ::edition::routes::RouteSet::Analysis);
                                    }),
                    NV_CHART_ROUTE(GetListSummaryBox, Analysis),
                    NV_CHART_ROUTE(GetWidgetSummaryBox, Analysis),
                    NV_CHART_ROUTE(GetListEmail, Analysis), NV_CHART_ROUTE(GetDLName, Analysis))
};

}  // namespace ed2016
