// /2016/statusreporting/...: the status report.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct StatusReportingController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(StatusReportingController)
};

}  // namespace ed2016
