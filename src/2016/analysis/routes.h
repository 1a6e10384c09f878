// The 2016 analysis page's own route bodies: the detailed grid (rows, column
// list, code flags) and the FTE charts. Each takes the edition's base and
// the request; the controller's table points at them.
#pragma once

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace ed2016::analysis {

using edition::BaseController;

// /2016/ociranalysis/processnamesummary: the grid rows.
toolkit::Value ProcessNameSummary(const BaseController& base, wendle::WebContext& k);
// /2016/ociranalysis/processnamesummarydetail: the records behind one cell.
toolkit::Value ProcessNameSummaryDetail(const BaseController& base, wendle::WebContext& k);
// /2016/ociranalysis/processnamesummaryfield: the column list and group count.
toolkit::Value ProcessNameSummaryField(const BaseController& base, wendle::WebContext& k);
// /2016/ociranalysis/processnamesummarybox: the twelve code flags.
toolkit::Value ProcessNameSummaryBox(const BaseController& base, wendle::WebContext& k);

// The FTE charts: bare [{_id, Count}] answers.
toolkit::Value ServiceFte(const BaseController& base, wendle::WebContext& k);
toolkit::Value FteByCountry(const BaseController& base, wendle::WebContext& k);
toolkit::Value FteByCountryLegal(const BaseController& base, wendle::WebContext& k);
toolkit::Value ModalForFte(const BaseController& base, wendle::WebContext& k);

// /2016/ociranalysis/getsummarybox: the eight boxes from the raw records
// (bare; no action record).
toolkit::Value GetSummaryBox(const BaseController& base, wendle::WebContext& k);

// The service donuts: bare {Donut, Total} answers.
toolkit::Value GetDonutL3Processes(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDonutServices(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDonutServicesFte(const BaseController& base, wendle::WebContext& k);

// Assets utilised: the four counts, the pop-up list and the detail list.
toolkit::Value GetAssetsUtilized(const BaseController& base, wendle::WebContext& k);
toolkit::Value ModalAssetsUtilized(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDetailAssetUtilized(const BaseController& base, wendle::WebContext& k);

}  // namespace ed2016::analysis

// The route-table lines of these bodies, for the OCIR analysis controller.
#define ED2016_OCIRANALYSIS_GRID_CHART_ROUTES                                                  \
  EDITION_ROUTE("ProcessNameSummary", ::ed2016::analysis::ProcessNameSummary),                 \
      EDITION_ROUTE("ProcessNameSummaryDetail", ::ed2016::analysis::ProcessNameSummaryDetail), \
      EDITION_ROUTE("ProcessNameSummaryField", ::ed2016::analysis::ProcessNameSummaryField),   \
      EDITION_ROUTE("ProcessNameSummaryBox", ::ed2016::analysis::ProcessNameSummaryBox),       \
      EDITION_ROUTE("ServiceFte", ::ed2016::analysis::ServiceFte),                             \
      EDITION_ROUTE("FteByCountry", ::ed2016::analysis::FteByCountry),                         \
      EDITION_ROUTE("FteByCountryLegal", ::ed2016::analysis::FteByCountryLegal),               \
      EDITION_ROUTE("ModalForFte", ::ed2016::analysis::ModalForFte),                           \
      EDITION_ROUTE("GetSummaryBox", ::ed2016::analysis::GetSummaryBox),                       \
      EDITION_ROUTE("GetDonutL3Processes", ::ed2016::analysis::GetDonutL3Processes),           \
      EDITION_ROUTE("GetDonutServices", ::ed2016::analysis::GetDonutServices),                 \
      EDITION_ROUTE("GetDonutServicesFte", ::ed2016::analysis::GetDonutServicesFte),           \
      EDITION_ROUTE("GetAssetsUtilized", ::ed2016::analysis::GetAssetsUtilized),               \
      EDITION_ROUTE("ModalAssetsUtilized", ::ed2016::analysis::ModalAssetsUtilized),           \
      EDITION_ROUTE("GetDetailAssetUtilized", ::ed2016::analysis::GetDetailAssetUtilized)
