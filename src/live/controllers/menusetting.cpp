/*
 * Hands each top-menu settings request to the shared routes in edition::routes, passing the
 * controller's base by reference together with the request's context. Nothing is computed or kept
 * here, and the shared function's Value goes back unchanged, so a change to a handler belongs in
 * edition::routes.
 */
#include "live/controllers/menusetting.h"

#include "edition/routes/settings.h"

namespace live {

namespace r = edition::routes;

toolkit::Value MenuSettingController::Default(wendle::WebContext& k) {
  return r::MenuSettingPage(*base, k);
}
toolkit::Value MenuSettingController::GetMenuTop(wendle::WebContext& k) {
  return r::GetMenuTop(*base, k);
}
toolkit::Value MenuSettingController::GetAccessMenu(wendle::WebContext& k) {
  return r::GetAccessMenu(*base, k);
}
toolkit::Value MenuSettingController::GetSelectMenu(wendle::WebContext& k) {
  return r::GetSelectMenu(*base, k);
}
toolkit::Value MenuSettingController::SaveMenuTop(wendle::WebContext& k) {
  return r::SaveMenuTop(*base, k);
}
toolkit::Value MenuSettingController::UpdateMenuTop(wendle::WebContext& k) {
  return r::UpdateMenuTop(*base, k);
}
toolkit::Value MenuSettingController::DeleteMenuTop(wendle::WebContext& k) {
  return r::DeleteMenuTop(*base, k);
}

}  // namespace live
