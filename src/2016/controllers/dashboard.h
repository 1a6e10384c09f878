// /2016/dashboard/...: the dashboard.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct DashboardController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(DashboardController)
};

}  // namespace ed2016
