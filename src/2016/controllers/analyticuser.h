// /2016/analyticuser/...: the usage analytics and the download log.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct AnalyticUserController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(AnalyticUserController)
};

}  // namespace ed2016
