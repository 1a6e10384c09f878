/*
 * Passes the colour-threshold page and its save and load requests to the settings functions of
 * edition::routes, which receive the shared base controller and the request context.
 */
#include "live/controllers/configcolor.h"

#include "edition/routes/settings.h"

namespace live {

namespace r = edition::routes;

toolkit::Value ConfigColorController::Default(wendle::WebContext& k) {
  return r::ConfigColorPage(*base, k);
}
toolkit::Value ConfigColorController::SaveConfigColor(wendle::WebContext& k) {
  return r::SaveConfigColor(*base, k);
}
toolkit::Value ConfigColorController::GetConfigColor(wendle::WebContext& k) {
  return r::GetConfigColor(*base, k);
}

}  // namespace live
