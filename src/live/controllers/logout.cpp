/*
 * Hands the logout request to the shared role-login code.
 */
#include "live/controllers/logout.h"

#include "edition/routes/rolelogin.h"

namespace live {

toolkit::Value LogoutController::Do(wendle::WebContext& k) {
  return edition::routes::RoleLogout(*base, k);
}

}  // namespace live
