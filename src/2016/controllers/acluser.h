// /2016/acluser/...: account pages, login and logout, the top menu.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct AclUserController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(AclUserController)
};

}  // namespace ed2016
