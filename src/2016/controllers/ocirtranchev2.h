// /2016/ocirtranchev2/...: the dataset browser.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct OcirTrancheV2Controller : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(OcirTrancheV2Controller)
};

}  // namespace ed2016
