/*
 * Answers the widget page's validation chart requests by handing each one to the shared route
 * function of the same name. The methods add no logic: they pass on the inherited base controller,
 * the request context and RouteSet::Widget, and return the shared function's value as it comes. A
 * change to a chart's answer therefore belongs in the shared function, where it can also reach its
 * other callers.
 */
#include "live/controllers/widgetduplicate.h"

#include "edition/routes/validation.h"

namespace live {

namespace r = edition::routes;
using toolkit::Value;

Value WidgetDuplicateController::WorstValidated(wendle::WebContext& k) {
  return r::WorstValidated(*base, k, r::RouteSet::Widget);
}
Value WidgetDuplicateController::ComparisonRegion(wendle::WebContext& k) {
  return r::ComparisonRegion(*base, k, r::RouteSet::Widget);
}
Value WidgetDuplicateController::PercentValidated(wendle::WebContext& k) {
  return r::PercentValidated(*base, k, r::RouteSet::Widget);
}
Value WidgetDuplicateController::PopUpNewBar(wendle::WebContext& k) {
  return r::PopUpNewBar(*base, k, r::RouteSet::Widget);
}
Value WidgetDuplicateController::PopUpNewBar2(wendle::WebContext& k) {
  return r::PopUpNewBar2(*base, k, r::RouteSet::Widget);
}
Value WidgetDuplicateController::DGValidatedCountry(wendle::WebContext& k) {
  return r::DGValidatedCountry(*base, k, r::RouteSet::Widget);
}
Value WidgetDuplicateController::DGValidatedCountryField(wendle::WebContext& k) {
  return r::DGValidatedCountryField(*base, k, r::RouteSet::Widget);
}
Value WidgetDuplicateController::DGMappingTeam(wendle::WebContext& k) {
  return r::DGMappingTeam(*base, k, r::RouteSet::Widget);
}

}  // namespace live
