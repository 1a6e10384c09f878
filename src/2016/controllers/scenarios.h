// /2016/scenarios/...: the scenario builder.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct ScenariosController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(ScenariosController)
};

}  // namespace ed2016
