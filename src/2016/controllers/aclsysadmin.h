// /2016/aclsysadmin/...: user administration.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct AclSysAdminController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(AclSysAdminController)
};

}  // namespace ed2016
