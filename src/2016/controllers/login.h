// /2016/login/...: the older role login over "SysUsers".
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/rolelogin.h"

namespace ed2016 {

struct LoginController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(LoginController, EDITION_ROUTE("Default", edition::routes::RoleLoginPage),
                    EDITION_ROUTE("Do", edition::routes::RoleLogin))
};

}  // namespace ed2016
