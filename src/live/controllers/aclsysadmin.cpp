/*
 * Forwards the requests of the system-administration page to functions of edition::routes, passing
 * the shared base controller and the request context and returning their answer unchanged. The
 * controller keeps no data of a request. The entry function at the end does more: the factory it
 * returns first provisions data in the store.
 */
#include "live/controllers/aclsysadmin.h"

#include "config/config.h"
#include "edition/routes/access.h"
#include "edition/routes/account.h"
#include "edition/routes/pages.h"
#include "live/controllers/menu.h"

namespace live {

namespace r = edition::routes;

toolkit::Value AclSysAdminController::Default(wendle::WebContext& k) {
  return r::SysAdminPage(*base, k);
}
toolkit::Value AclSysAdminController::GetListTab(wendle::WebContext& k) {
  return r::GetListTab(*base, k);
}
toolkit::Value AclSysAdminController::IsAuthenticate(wendle::WebContext& k) {
  return r::IsAuthenticate(*base, k);
}
toolkit::Value AclSysAdminController::ResetPasswordByAdmin(wendle::WebContext& k) {
  return r::ResetPasswordByAdmin(*base, k);
}
toolkit::Value AclSysAdminController::SaveDataUser(wendle::WebContext& k) {
  return r::SaveDataUser(*base, k);
}
toolkit::Value AclSysAdminController::DeleteDataUser(wendle::WebContext& k) {
  return r::DeleteDataUser(*base, k);
}
toolkit::Value AclSysAdminController::GetDataUser(wendle::WebContext& k) {
  return r::GetDataUser(*base, k);
}
toolkit::Value AclSysAdminController::GetDataAccess(wendle::WebContext& k) {
  return r::GetDataAccess(*base, k);
}
toolkit::Value AclSysAdminController::GetDataGroup(wendle::WebContext& k) {
  return r::GetDataGroup(*base, k);
}
toolkit::Value AclSysAdminController::GetDataSession(wendle::WebContext& k) {
  return r::GetDataSession(*base, k);
}

edition::ControllerFactory AclSysAdminControllerEntry() {
  // Calling the entry function does not touch the store; the work waits in this lambda until it is
  // given a base controller.
  return [](const std::shared_ptr<edition::BaseController>& base) {
    // An Error tests true when it holds a failure. Each step is checked alone, so failed group
    // provisioning still lets the menu step run.
    if (toolkit::Error e = r::ProvisionAdministrators(base->Profile())) config::StdLog(e.Text());
    if (toolkit::Error e = r::ProvisionMenu(base->Profile(), Menu())) config::StdLog(e.Text());
    return wendle::MakeControllerEntry(std::make_shared<AclSysAdminController>(base));
  };
}

}  // namespace live
