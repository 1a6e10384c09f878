// The validation charts of the analysis page (bodies in
// edition/routes/validation.cpp, shared with the widget copies).
#include "edition/routes/validation.h"
#include "live/controllers/ociranalysis.h"

namespace live {

namespace r = edition::routes;
using toolkit::Value;

// Each of the eight methods here passes RouteSet::Analysis, which tells the shared body that the
// analysis page is asking and not a widget copy. A method that passed another set would be
// answered as that other page.
Value OcirAnalysisController::WorstValidated(wendle::WebContext& k) {
  return r::WorstValidated(*base, k, r::RouteSet::Analysis);
}
Value OcirAnalysisController::ComparisonRegion(wendle::WebContext& k) {
  return r::ComparisonRegion(*base, k, r::RouteSet::Analysis);
}
Value OcirAnalysisController::PercentValidated(wendle::WebContext& k) {
  return r::PercentValidated(*base, k, r::RouteSet::Analysis);
}
Value OcirAnalysisController::PopUpNewBar(wendle::WebContext& k) {
  return r::PopUpNewBar(*base, k, r::RouteSet::Analysis);
}
// Has a shared body of its own, separate from PopUpNewBar's, so a change to one chart does not
// reach the other.
Value OcirAnalysisController::PopUpNewBar2(wendle::WebContext& k) {
  return r::PopUpNewBar2(*base, k, r::RouteSet::Analysis);
}
Value OcirAnalysisController::DGValidatedCountry(wendle::WebContext& k) {
  return r::DGValidatedCountry(*base, k, r::RouteSet::Analysis);
}
Value OcirAnalysisController::DGValidatedCountryField(wendle::WebContext& k) {
  return r::DGValidatedCountryField(*base, k, r::RouteSet::Analysis);
}
// Like the methods above, it needs a non-null base.
Value OcirAnalysisController::DGMappingTeam(wendle::WebContext& k) {
  return r::DGMappingTeam(*base, k, r::RouteSet::Analysis);
}

}  // namespace live
