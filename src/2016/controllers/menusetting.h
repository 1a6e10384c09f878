// /2016/menusetting/...: the top-menu settings page.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct MenuSettingController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(MenuSettingController)
};

}  // namespace ed2016
