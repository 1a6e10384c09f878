// /2016/ocirtranche/...: the raw service records grid.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct OcirTrancheController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(OcirTrancheController)
};

}  // namespace ed2016
