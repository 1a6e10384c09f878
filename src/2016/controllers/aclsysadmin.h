// /2016/aclsysadmin/...: the user-administration page, the user, access,
// group and session lists, saving and deleting users, the administrator's
// reset mail, the page's tabs and the access check. The bodies are shared
// with the live edition; the profile carries where they differ (its
// user-administration block).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/account.h"
#include "edition/routes/pages.h"

namespace ed2016 {

struct AclSysAdminController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(AclSysAdminController,
                    EDITION_ROUTE("Default", edition::routes::SysAdminPage),
                    EDITION_ROUTE("GetListTab", edition::routes::GetListTab),
                    EDITION_ROUTE("IsAuthenticate", edition::routes::IsAuthenticate),
                    EDITION_ROUTE("ResetPasswordByAdmin", edition::routes::ResetPasswordByAdmin),
                    EDITION_ROUTE("SaveDataUser", edition::routes::SaveDataUser),
                    EDITION_ROUTE("DeleteDataUser", edition::routes::DeleteDataUser),
                    EDITION_ROUTE("GetDataUser", edition::routes::GetDataUser),
                    EDITION_ROUTE("GetDataAccess", edition::routes::GetDataAccess),
                    EDITION_ROUTE("GetDataGroup", edition::routes::GetDataGroup),
                    EDITION_ROUTE("GetDataSession", edition::routes::GetDataSession))
};

}  // namespace ed2016
