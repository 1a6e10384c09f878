/*
 * Forwards the mail-schedule requests to the shared edition route functions with the base
 * controller, and returns what they answer. base must be set.
 */
#include "live/controllers/emailscheduller.h"

#include "edition/routes/settings.h"

namespace live {

namespace r = edition::routes;

toolkit::Value EmailSchedullerController::Default(wendle::WebContext& k) {
  return r::EmailSchedullerPage(*base, k);
}
toolkit::Value EmailSchedullerController::SaveEmailSetting(wendle::WebContext& k) {
  return r::SaveEmailSetting(*base, k);
}
toolkit::Value EmailSchedullerController::GetEmailScheduller(wendle::WebContext& k) {
  return r::GetEmailScheduller(*base, k);
}

}  // namespace live
