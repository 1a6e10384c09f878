// /2016/rptpdfstatus/...: the status report PDF.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct RptPDFStatusController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(RptPDFStatusController)
};

}  // namespace ed2016
