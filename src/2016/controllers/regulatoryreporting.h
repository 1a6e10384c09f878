// /2016/regulatoryreporting/...: the regulatory report.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct RegulatoryReportingController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(RegulatoryReportingController)
};

}  // namespace ed2016
