// /2016/ociranalysis/...: the OCIR analysis page.
#pragma once

#include "2016/analysis/routes.h"
#include "2016/controllers/controller.h"

namespace ed2016 {

struct OcirAnalysisController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(OcirAnalysisController,
                    // The detailed grid, the summary boxes and the charts
                    // (2016/analysis/routes.h).
                    ED2016_OCIRANALYSIS_GRID_CHART_ROUTES)
};

}  // namespace ed2016
