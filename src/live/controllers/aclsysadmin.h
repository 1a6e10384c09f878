// /live/aclsysadmin/...: the system-administration page and its routes (user
// administration, the administrator's reset mail, tabs and access check).
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/wiring/wiring.h"
#include "wendle/app.h"

namespace live {

class AclSysAdminController {
 public:
  explicit AclSysAdminController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value GetListTab(wendle::WebContext& k);
  toolkit::Value IsAuthenticate(wendle::WebContext& k);
  toolkit::Value ResetPasswordByAdmin(wendle::WebContext& k);
  toolkit::Value SaveDataUser(wendle::WebContext& k);
  toolkit::Value DeleteDataUser(wendle::WebContext& k);
  toolkit::Value GetDataUser(wendle::WebContext& k);
  toolkit::Value GetDataAccess(wendle::WebContext& k);
  toolkit::Value GetDataGroup(wendle::WebContext& k);
  toolkit::Value GetDataSession(wendle::WebContext& k);

  WENDLE_CONTROLLER(AclSysAdminController, WENDLE_ROUTE(Default), WENDLE_ROUTE(GetListTab),
                    WENDLE_ROUTE(IsAuthenticate), WENDLE_ROUTE(ResetPasswordByAdmin),
                    WENDLE_ROUTE(SaveDataUser), WENDLE_ROUTE(DeleteDataUser),
                    WENDLE_ROUTE(GetDataUser), WENDLE_ROUTE(GetDataAccess),
                    WENDLE_ROUTE(GetDataGroup), WENDLE_ROUTE(GetDataSession))

 private:
  std::shared_ptr<edition::BaseController> base;
};

// The registration entry of AclSysAdminController. When the application is
// built at start-up (the store has its connection and the default
// administrator exists by then) it first provisions the administrator group
// (edition::routes::ProvisionAdministrators) and adds the top-menu entries the
// store lacks (Menu()); a failure is printed and the start goes on.
edition::ControllerFactory AclSysAdminControllerEntry();

}  // namespace live
