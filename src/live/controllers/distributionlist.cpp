/*
 * Forwards the distribution-list requests to the shared edition route functions. Each handler
 * passes the base controller and the request context and returns the function's value untouched,
 * so a change in behaviour belongs in the route functions, not here. base is dereferenced without
 * a test and must therefore be set before a request arrives.
 */
#include "live/controllers/distributionlist.h"

#include "edition/routes/settings.h"

namespace live {

namespace r = edition::routes;

toolkit::Value DistributionListController::Default(wendle::WebContext& k) {
  return r::DistributionListPage(*base, k);
}
toolkit::Value DistributionListController::SaveDistributionList(wendle::WebContext& k) {
  return r::SaveDistributionList(*base, k);
}
toolkit::Value DistributionListController::GetDistributionList(wendle::WebContext& k) {
  return r::GetDistributionList(*base, k);
}
toolkit::Value DistributionListController::GetMemberName(wendle::WebContext& k) {
  return r::GetMemberName(*base, k);
}
toolkit::Value DistributionListController::EditDistributionList(wendle::WebContext& k) {
  return r::EditDistributionList(*base, k);
}
toolkit::Value DistributionListController::GetOwned(wendle::WebContext& k) {
  return r::GetOwned(*base, k);
}
toolkit::Value DistributionListController::GetMemberNameEdit(wendle::WebContext& k) {
  return r::GetMemberNameEdit(*base, k);
}
toolkit::Value DistributionListController::GetTemplateNAme(wendle::WebContext& k) {
  return r::GetTemplateNAme(*base, k);
}

}  // namespace live
