// /2016/analyticuser/...: the usage-analytics page over the edition's own
// action log, its counts and drill-downs (administrators only), and the
// route by which pages record Excel downloads. The bodies are shared with
// the live edition; the profile's Analytics carries the differences.
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/analytics.h"
#include "edition/routes/downloadlog.h"

namespace ed2016 {

struct AnalyticUserController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(AnalyticUserController,
                    EDITION_ROUTE("Default", edition::routes::AnalyticsPage),
                    EDITION_ROUTE("ActionPerDate", edition::routes::ActionPerDate),
                    EDITION_ROUTE("MostVisited", edition::routes::MostVisited),
                    EDITION_ROUTE("MostUser", edition::routes::MostUser),
                    EDITION_ROUTE("ChartUser", edition::routes::ChartUser),
                    EDITION_ROUTE("ChartMenu", edition::routes::ChartMenu),
                    EDITION_ROUTE("DetailUser", edition::routes::DetailUser),
                    EDITION_ROUTE("DetailMenu", edition::routes::DetailMenu),
                    EDITION_ROUTE("DownloadLog", edition::routes::DownloadLog))
};

}  // namespace ed2016
