/*
 * Serves the administration page by handing the request to edition::routes::AdministrationPage.
 */
#include "live/controllers/administration.h"

#include "edition/routes/pages.h"

namespace live {

toolkit::Value AdministrationController::Default(wendle::WebContext& k) {
  return edition::routes::AdministrationPage(*base, k);
}

}  // namespace live
