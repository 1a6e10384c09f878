/*
 * Passes the login page and the login attempt on to the shared role-login routes unchanged.
 */
#include "live/controllers/login.h"

#include "edition/routes/rolelogin.h"

namespace live {

toolkit::Value LoginController::Default(wendle::WebContext& k) {
  return edition::routes::RoleLoginPage(*base, k);
}
toolkit::Value LoginController::Do(wendle::WebContext& k) {
  return edition::routes::RoleLogin(*base, k);
}

}  // namespace live
