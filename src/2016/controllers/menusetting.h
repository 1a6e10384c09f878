// /2016/menusetting/...: the top-menu settings page, the entries of
// "TopMenu" and the menu rights of the session's role (docs/sharing/settings.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/settings.h"

namespace ed2016 {

struct MenuSettingController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(MenuSettingController,
                    EDITION_ROUTE("Default", edition::routes::MenuSettingPage),
                    EDITION_ROUTE("GetMenuTop", edition::routes::GetMenuTop),
                    EDITION_ROUTE("GetAccessMenu", edition::routes::GetAccessMenu),
                    EDITION_ROUTE("GetSelectMenu", edition::routes::GetSelectMenu),
                    EDITION_ROUTE("SaveMenuTop", edition::routes::SaveMenuTop),
                    EDITION_ROUTE("DeleteMenuTop", edition::routes::DeleteMenuTop),
                    EDITION_ROUTE("UpdateMenuTop", edition::routes::UpdateMenuTop))
};

}  // namespace ed2016
