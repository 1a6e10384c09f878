// /live/widgetanalysis/...: the widget analysis page, its summary boxes,
// widget templates, recipients, data dates and process owners.
#pragma once

#include <memory>
#include <utility>

#include "edition/base/base.h"
#include "edition/routes/charts.h"
#include "edition/routes/scenarios.h"
#include "edition/routes/widgets.h"
#include "wendle/app.h"

namespace live {

// Holds nothing but the shared base controller. The two template lambdas hand it on with
// RouteSet::Analysis, the value that tells the shared route functions which page is asking.
class WidgetAnalysisController {
 public:
  // b must not be null: the template lambdas dereference it without a check on each request.
  explicit WidgetAnalysisController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  // The two template look-ups are bound by hand because their registered names, "GetTemplateNAme"
  // and "GetDetailsTemplateNAme", are not spelled like the functions behind them. Evening out the
  // capital A would rename the routes.
  WENDLE_CONTROLLER(WidgetAnalysisController, NV_BODY_ROUTE("Default", WidgetAnalysisPage),
                    NV_CHART_ROUTE(GetListSummaryBox, Analysis),
                    NV_CHART_ROUTE(GetWidgetSummaryBox, Analysis),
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
                    NV_CHART_ROUTE(GetListEmail, Analysis), NV_CHART_ROUTE(GetDLName, Analysis),
                    NV_CHART_ROUTE(GetDateGenerate, Analysis),
                    NV_BODY_ROUTE("GetMapper", GetMapper))

 private:
  // Private, yet within reach of the lambdas above, since they stand inside the class body.
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
