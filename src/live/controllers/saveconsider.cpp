/*
 * Forwards each call to the shared settings routes with the dereferenced base, so what is read,
 * stored or answered is decided there. The class adds no checks and keeps nothing between calls.
 */
#include "live/controllers/saveconsider.h"

#include "edition/routes/settings.h"

namespace live {

namespace r = edition::routes;

toolkit::Value SaveConsiderController::Default(wendle::WebContext& k) {
  return r::SaveConsiderPage(*base, k);
}
toolkit::Value SaveConsiderController::GetMasterSettingCEF(wendle::WebContext& k) {
  return r::GetMasterSettingCEF(*base, k);
}
toolkit::Value SaveConsiderController::SaveMasterSettingCEF(wendle::WebContext& k) {
  return r::SaveMasterSettingCEF(*base, k);
}
toolkit::Outcome<std::vector<edition::SettingCEFModel>>
SaveConsiderController::FetchMasterSettingCEF() const {
  return r::FetchMasterSettingCEF(*base);
}

}  // namespace live
