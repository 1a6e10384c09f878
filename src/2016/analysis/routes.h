// The 2016 analysis page's own route bodies: the detailed grid (rows, column
// list, code flags) and the FTE charts. Each takes the edition's base and
// the request; the controller's table points at them.
#pragma once

#include <vector>

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace ed2016::analysis {

using edition::BaseController;

// /2016/ociranalysis/processnamesummary: the grid rows.
toolkit::Value ProcessNameSummary(const BaseController& base, wendle::WebContext& k);
// Makes and keeps the grid rows the page asks first (its default views and
// count codes, every list empty) over conn's raw records, as the route keeps
// them, unless they are kept already: for after a run has published them.
// Whether it made and kept them.
bool KeepDefaultGrid(holdra::IConnection* conn);
// /2016/ociranalysis/processnamesummarydetail: the records behind one cell.
toolkit::Value ProcessNameSummaryDetail(const BaseController& base, wendle::WebContext& k);
// /2016/ociranalysis/processnamesummaryfield: the column list and group count.
toolkit::Value ProcessNameSummaryField(const BaseController& base, wendle::WebContext& k);
// Counts and keeps the groups of the column list the page asks first (as
// KeepDefaultGrid's rows) over conn's raw records, as the route keeps them,
// unless kept already. Whether it counted and kept them.
bool KeepDefaultColumnCount(holdra::IConnection* conn);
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
// Folds and keeps the boxes getsummarybox answers to the page's first ask
// (no filter, no supplier type) over conn's raw records, as the route keeps
// them, unless they are kept already: for after a run has published them.
// Whether it folded and kept them.
bool KeepDefaultSummaryBoxes(holdra::IConnection* conn);

// /2016/ociranalysis/getsummaryboxrev01: one box merged from the
// summary-box collection (bare {notnecessary, necessary}).
toolkit::Value GetSummaryBoxRev01(const BaseController& base, wendle::WebContext& k);

// The service donuts: bare {Donut, Total} answers.
toolkit::Value GetDonutL3Processes(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDonutServices(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDonutServicesFte(const BaseController& base, wendle::WebContext& k);

// Assets utilised: the four counts, the pop-up list and the detail list.
toolkit::Value GetAssetsUtilized(const BaseController& base, wendle::WebContext& k);
toolkit::Value ModalAssetsUtilized(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDetailAssetUtilized(const BaseController& base, wendle::WebContext& k);

// Supplier, building and system counts: bare ranked series.
toolkit::Value BuildingByCountry(const BaseController& base, wendle::WebContext& k);
toolkit::Value TPSByBusiness(const BaseController& base, wendle::WebContext& k);
toolkit::Value TPSByCountry(const BaseController& base, wendle::WebContext& k);
toolkit::Value SystemsPerBusiness(const BaseController& base, wendle::WebContext& k);

// Critical providers (by process and by FTE), location FTE and processes
// by GBS: bare answers.
toolkit::Value GetCriticalProvider(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetCriticalProviderFTE(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetLocationFTE(const BaseController& base, wendle::WebContext& k);
toolkit::Value ProcessByGBS(const BaseController& base, wendle::WebContext& k);

// Supplier breakdowns (bare lists), the detail chart's labels and the
// headline figures (bare object; no action record).
toolkit::Value SupplierType(const BaseController& base, wendle::WebContext& k);
toolkit::Value SupplierCountries(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDetailChart(const BaseController& base, wendle::WebContext& k);
toolkit::Value Summary(const BaseController& base, wendle::WebContext& k);
// Reads and keeps the headline figures the page asks first over conn's raw
// records (through a controller base of the profile's edition), as Summary
// keeps them, unless kept already: for after a run. Whether it kept them.
bool KeepDefaultSummary(const edition::EditionProfile& profile, holdra::IConnection* conn);

// Makes and keeps, unless kept already, the answers of the chart and
// breakdown routes that the analysis page asks first on open (every list
// empty) over conn's records, where the routes find them for that request
// (see route.h, KeptWhat): for after a run has published the records. How
// many it made and kept.
int KeepOpeningCharts(holdra::IConnection* conn);
// The same one by one, in that order: each names its route and makes its
// answers (how many it made and kept), for spreading them over the parts of
// a background job and timing each.
struct OpeningChart {
  const char* name;
  int (*make)(holdra::IConnection* conn);
};
const std::vector<OpeningChart>& OpeningCharts();
// Those of the two supplier-type matrices, and of the CEF products (a part
// of KeepOpeningCharts).
int KeepOpeningMatrices(holdra::IConnection* conn);
bool KeepOpeningCefProducts(holdra::IConnection* conn);

// Receiver category breakdowns: categories over the filter master (ten),
// categories or product families, level-1 processes by supplier location.
toolkit::Value ReceiverCategory(const BaseController& base, wendle::WebContext& k);
toolkit::Value ReceiverCategoryProduct(const BaseController& base, wendle::WebContext& k);
toolkit::Value LevelByCountry(const BaseController& base, wendle::WebContext& k);

// The supplier-type matrices: the whole envelope, Data {Count, Records}.
toolkit::Value ProcessNameSupplierType(const BaseController& base, wendle::WebContext& k);
toolkit::Value SuppliernameSupplierType(const BaseController& base, wendle::WebContext& k);

// The drill-down modals: the whole envelope, Data {Count, Records}.
toolkit::Value ModalProcessName(const BaseController& base, wendle::WebContext& k);
toolkit::Value ModalThirdLevel(const BaseController& base, wendle::WebContext& k);
toolkit::Value ModalSLA(const BaseController& base, wendle::WebContext& k);
toolkit::Value ModalContract(const BaseController& base, wendle::WebContext& k);

// The CEF charts: the CEF products (bare list), one subgroup's assessment
// with its validation dates (bare object), one criterion per subgroup (bare
// list of at most ten).
toolkit::Value GetProductNameCEF(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetProductNameCEFDetail(const BaseController& base, wendle::WebContext& k);
toolkit::Value CEFAssessmentChart(const BaseController& base, wendle::WebContext& k);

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
      EDITION_ROUTE("GetSummaryBoxRev01", ::ed2016::analysis::GetSummaryBoxRev01),             \
      EDITION_ROUTE("GetDonutL3Processes", ::ed2016::analysis::GetDonutL3Processes),           \
      EDITION_ROUTE("GetDonutServices", ::ed2016::analysis::GetDonutServices),                 \
      EDITION_ROUTE("GetDonutServicesFte", ::ed2016::analysis::GetDonutServicesFte),           \
      EDITION_ROUTE("GetAssetsUtilized", ::ed2016::analysis::GetAssetsUtilized),               \
      EDITION_ROUTE("ModalAssetsUtilized", ::ed2016::analysis::ModalAssetsUtilized),           \
      EDITION_ROUTE("GetDetailAssetUtilized", ::ed2016::analysis::GetDetailAssetUtilized),     \
      EDITION_ROUTE("BuildingByCountry", ::ed2016::analysis::BuildingByCountry),               \
      EDITION_ROUTE("TPSByBusiness", ::ed2016::analysis::TPSByBusiness),                       \
      EDITION_ROUTE("TPSByCountry", ::ed2016::analysis::TPSByCountry),                         \
      EDITION_ROUTE("SystemsPerBusiness", ::ed2016::analysis::SystemsPerBusiness),             \
      EDITION_ROUTE("GetCriticalProvider", ::ed2016::analysis::GetCriticalProvider),           \
      EDITION_ROUTE("GetCriticalProviderFTE", ::ed2016::analysis::GetCriticalProviderFTE),     \
      EDITION_ROUTE("GetLocationFTE", ::ed2016::analysis::GetLocationFTE),                     \
      EDITION_ROUTE("ProcessByGBS", ::ed2016::analysis::ProcessByGBS),                         \
      EDITION_ROUTE("SupplierType", ::ed2016::analysis::SupplierType),                         \
      EDITION_ROUTE("SupplierCountries", ::ed2016::analysis::SupplierCountries),               \
      EDITION_ROUTE("GetDetailChart", ::ed2016::analysis::GetDetailChart),                     \
      EDITION_ROUTE("Summary", ::ed2016::analysis::Summary),                                   \
      EDITION_ROUTE("ReceiverCategory", ::ed2016::analysis::ReceiverCategory),                 \
      EDITION_ROUTE("ReceiverCategoryProduct", ::ed2016::analysis::ReceiverCategoryProduct),   \
      EDITION_ROUTE("LevelByCountry", ::ed2016::analysis::LevelByCountry),                     \
      EDITION_ROUTE("ProcessNameSupplierType", ::ed2016::analysis::ProcessNameSupplierType),   \
      EDITION_ROUTE("SuppliernameSupplierType", ::ed2016::analysis::SuppliernameSupplierType), \
      EDITION_ROUTE("ModalProcessName", ::ed2016::analysis::ModalProcessName),                 \
      EDITION_ROUTE("ModalThirdLevel", ::ed2016::analysis::ModalThirdLevel),                   \
      EDITION_ROUTE("ModalSLA", ::ed2016::analysis::ModalSLA),                                 \
      EDITION_ROUTE("ModalContract", ::ed2016::analysis::ModalContract),                       \
      EDITION_ROUTE("GetProductNameCEF", ::ed2016::analysis::GetProductNameCEF),               \
      EDITION_ROUTE("GetProductNameCEFDetail", ::ed2016::analysis::GetProductNameCEFDetail),   \
      EDITION_ROUTE("CEFAssessmentChart", ::ed2016::analysis::CEFAssessmentChart)
