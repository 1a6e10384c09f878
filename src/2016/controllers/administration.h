// /2016/administration/...: the administration tabs page.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct AdministrationController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(AdministrationController)
};

}  // namespace ed2016
