// /2016/login/...: the older role login over "SysUsers".
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct LoginController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(LoginController)
};

}  // namespace ed2016
