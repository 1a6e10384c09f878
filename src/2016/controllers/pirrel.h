// /2016/pirrel/...: the developer's trial page over the raw records.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct PirrelController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(PirrelController)
};

}  // namespace ed2016
