// /2016/reportcontrolverification/...: the control-verification report.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct ReportControlVerificationController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(ReportControlVerificationController)
};

}  // namespace ed2016
