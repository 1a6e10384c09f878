// /2016/logout/...: the logout of the older role login.
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/rolelogin.h"

namespace ed2016 {

struct LogoutController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(LogoutController, EDITION_ROUTE("Do", edition::routes::RoleLogout))
};

}  // namespace ed2016
