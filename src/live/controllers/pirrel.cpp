/*
 * Forwards each request to the function in edition::routes that carries its name, passing the
 * dereferenced base and the request context, and returns that function's value unchanged. Nothing
 * is queried or caught here, so behaviour is changed in those functions.
 */
#include "live/controllers/pirrel.h"

#include "edition/routes/settings.h"

namespace live {

namespace r = edition::routes;

toolkit::Value PirrelController::Default(wendle::WebContext& k) { return r::PirrelPage(*base, k); }
toolkit::Value PirrelController::GetData(wendle::WebContext& k) {
  return r::PirrelGetData(*base, k);
}
toolkit::Value PirrelController::GetFunct(wendle::WebContext& k) {
  return r::PirrelGetFunct(*base, k);
}
toolkit::Value PirrelController::GetAll(wendle::WebContext& k) { return r::PirrelGetAll(*base, k); }
toolkit::Value PirrelController::GetCountryWithoutDistinct(wendle::WebContext& k) {
  return r::PirrelGetCountryWithoutDistinct(*base, k);
}
toolkit::Value PirrelController::GetGeomap(wendle::WebContext& k) {
  return r::PirrelGetGeomap(*base, k);
}

}  // namespace live
