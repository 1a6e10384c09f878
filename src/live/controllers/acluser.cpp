/*
 * Passes the login, menu and password routes on to edition::routes, with the shared base
 * controller and the request context as arguments. Payloads, sessions and answers are handled
 * there, so a change of behaviour belongs in those functions.
 */
#include "live/controllers/acluser.h"

#include "edition/routes/account.h"

namespace live {

namespace r = edition::routes;

toolkit::Value AclUserController::Default(wendle::WebContext& k) { return r::LoginPage(*base, k); }
toolkit::Value AclUserController::Login(wendle::WebContext& k) { return r::Login(*base, k); }
toolkit::Value AclUserController::Logout(wendle::WebContext& k) { return r::Logout(*base, k); }
toolkit::Value AclUserController::GetListTopMenu(wendle::WebContext& k) {
  return r::GetListTopMenu(*base, k);
}
toolkit::Value AclUserController::ResetPassword(wendle::WebContext& k) {
  return r::ResetPassword(*base, k);
}
toolkit::Value AclUserController::ConfirmReset(wendle::WebContext& k) {
  return r::ConfirmReset(*base, k);
}
toolkit::Value AclUserController::SaveNewPassword(wendle::WebContext& k) {
  return r::SaveNewPassword(*base, k);
}
toolkit::Value AclUserController::ChangeUserPassword(wendle::WebContext& k) {
  return r::ChangeUserPassword(*base, k);
}
// Takes no request context and returns a ResultInfo, unlike the route handlers, and is therefore
// left out of the controller's route list.
edition::ResultInfo AclUserController::CheckConnection() { return r::CheckConnection(*base); }

}  // namespace live
