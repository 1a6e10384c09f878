// Route bodies of the validation charts of the OCIR analysis page: the
// ranking, the regional comparison, the percent chart, the two pop-ups, the
// validated-by-country grid with its columns and the mapping grid.
//
// Each body serves both controllers that carry these routes; the route set
// says which: the analysis page's own routes write an action-log record
// (all but the grid columns), the widget copies write none, and the copies
// differ where noted. The rules they apply are in edition/analysis/
// validation.h. The charts and the mapping grid answer their data alone
// (JSON null when a query could not start); the grid and its columns answer
// the result envelope.
#pragma once

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

enum class RouteSet {
  Analysis,  // /live/ociranalysis/...
  Widget,    // /live/widgetduplicate/...
};

// Ranked names by validated share with dense ranks. The widget copy answers
// a window of about ten rows around the requesting country.
toolkit::Value WorstValidated(const BaseController& base, wendle::WebContext& k, RouteSet set);
// The global row, then regions, then (with a region or country list)
// receiving countries; percentages unrounded.
toolkit::Value ComparisonRegion(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Receiving countries by validated share, ascending, around the requesting
// country.
toolkit::Value PercentValidated(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Groups per process owner that have / have not reached the kind's stage.
toolkit::Value PopUpNewBar(const BaseController& base, wendle::WebContext& k, RouteSet set);
// One row per group: owner, process name, status.
toolkit::Value PopUpNewBar2(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Receiving country x category key percentages (envelope).
toolkit::Value DGValidatedCountry(const BaseController& base, wendle::WebContext& k, RouteSet set);
// The column definitions of that grid (envelope, never logged).
toolkit::Value DGValidatedCountryField(const BaseController& base, wendle::WebContext& k,
                                       RouteSet set);
// Ranked percentages per receiving country, owner, category or product
// function.
toolkit::Value DGMappingTeam(const BaseController& base, wendle::WebContext& k, RouteSet set);

}  // namespace edition::routes
