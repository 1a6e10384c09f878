/*
 * Passes each call, with the shared base controller, to a route function of the settings routes
 * and returns its result unchanged. GetData is served by GetFTEResourceData. base must be set.
 */
#include "live/controllers/dblanding.h"

#include "edition/routes/settings.h"

namespace live {

namespace r = edition::routes;

toolkit::Value DBlandingController::Default(wendle::WebContext& k) {
  return r::DBlandingPage(*base, k);
}
toolkit::Value DBlandingController::GetAllColumn(wendle::WebContext& k) {
  return r::GetAllColumn(*base, k);
}
toolkit::Value DBlandingController::GetData(wendle::WebContext& k) {
  return r::GetFTEResourceData(*base, k);
}
std::map<std::string, edition::TitleFTEModel> DBlandingController::GetDescColumn() const {
  return r::GetDescColumn(*base);
}

}  // namespace live
