// /2016/rptpdfregulator/...: the regulatory report PDF.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct RptPDFRegulatorController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(RptPDFRegulatorController)
};

}  // namespace ed2016
