// /2016/dblanding/...: the FTE resource grid.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct DBlandingController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(DBlandingController)
};

}  // namespace ed2016
