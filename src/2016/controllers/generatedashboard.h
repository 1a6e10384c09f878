// /2016/generatedashboard/...: the hand-run rebuilds.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct GenerateDashboardController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(GenerateDashboardController)
};

}  // namespace ed2016
