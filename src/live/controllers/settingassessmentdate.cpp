/*
 * Forwards each route to the shared settings routes with the dereferenced base and the request
 * context. No request data stays in the controller, so a change of behaviour belongs in the shared
 * bodies.
 */
#include "live/controllers/settingassessmentdate.h"

#include "edition/routes/settings.h"

namespace live {

namespace r = edition::routes;

toolkit::Value SettingAssessmentDateController::Default(wendle::WebContext& k) {
  return r::SettingAssessmentDatePage(*base, k);
}
toolkit::Value SettingAssessmentDateController::GetListCountry(wendle::WebContext& k) {
  return r::GetListCountry(*base, k);
}
toolkit::Value SettingAssessmentDateController::GetSettingAssessmentDate(wendle::WebContext& k) {
  return r::GetSettingAssessmentDate(*base, k);
}
toolkit::Value SettingAssessmentDateController::SaveSettingAssessmentDate(wendle::WebContext& k) {
  return r::SaveSettingAssessmentDate(*base, k);
}

}  // namespace live
