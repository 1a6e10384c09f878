// /2016/ociranalysis/...: the OCIR analysis page.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct OcirAnalysisController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(OcirAnalysisController)
};

}  // namespace ed2016
