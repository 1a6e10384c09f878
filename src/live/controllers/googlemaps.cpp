/*
 * Forwards both map requests to the shared edition routes, dereferencing the base controller,
 * which must therefore not be null.
 */
#include "live/controllers/googlemaps.h"

#include "edition/routes/settings.h"

namespace live {

toolkit::Value GooglemapsController::Default(wendle::WebContext& k) {
  return edition::routes::GooglemapsPage(*base, k);
}
toolkit::Value GooglemapsController::GetCountryLocation(wendle::WebContext& k) {
  return edition::routes::GetCountryLocations(*base, k);
}

}  // namespace live
