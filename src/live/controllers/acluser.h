// /live/acluser/...: the login page, login and logout, the top menu, and the
// password reset and change routes.
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "wendle/app.h"

namespace live {

class AclUserController {
 public:
  explicit AclUserController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value Login(wendle::WebContext& k);
  toolkit::Value Logout(wendle::WebContext& k);
  toolkit::Value GetListTopMenu(wendle::WebContext& k);
  toolkit::Value ResetPassword(wendle::WebContext& k);
  toolkit::Value ConfirmReset(wendle::WebContext& k);
  toolkit::Value SaveNewPassword(wendle::WebContext& k);
  toolkit::Value ChangeUserPassword(wendle::WebContext& k);
  // The database probe of Login (no route).
  edition::ResultInfo CheckConnection();

  WENDLE_CONTROLLER(AclUserController, WENDLE_ROUTE(Default), WENDLE_ROUTE(Login),
                    WENDLE_ROUTE(Logout), WENDLE_ROUTE(GetListTopMenu), WENDLE_ROUTE(ResetPassword),
                    WENDLE_ROUTE(ConfirmReset), WENDLE_ROUTE(SaveNewPassword),
                    WENDLE_ROUTE(ChangeUserPassword))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
