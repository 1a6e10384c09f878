// /2016/acluser/...: account pages, login and logout, the top menu.
#pragma once

#include "2016/controllers/acluser_topmenu.h"
#include "2016/controllers/controller.h"
#include "edition/routes/account.h"

namespace ed2016 {

// Binds the route names of the account pages to the functions that answer them. It holds no state
// beyond the inherited controller base, and the constructor is inherited too, so the edition's
// shared base is handed straight through.
struct AclUserController : Controller {
  using Controller::Controller;

  // GetListTopMenu is the one route here whose body lives in ed2016; the others run bodies from
  // edition::routes.
  WENDLE_CONTROLLER(AclUserController,
                    EDITION_ROUTE("Default", edition::routes::LoginPage),
                    EDITION_ROUTE("ConfirmReset", edition::routes::ConfirmReset),
                    EDITION_ROUTE("Login", edition::routes::Login),
                    EDITION_ROUTE("Logout", edition::routes::Logout),
                    EDITION_ROUTE("ResetPassword", edition::routes::ResetPassword),
                    EDITION_ROUTE("SaveNewPassword", edition::routes::SaveNewPassword),
                    EDITION_ROUTE("ChangeUserPassword", edition::routes::ChangeUserPassword),
                    EDITION_ROUTE("GetListTopMenu", ed2016::GetListTopMenu))
};

}  // namespace ed2016
