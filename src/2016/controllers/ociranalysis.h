// /2016/ociranalysis/...: the OCIR analysis page: its page, the bar-chart
// list, the filter look-ups (the raw records for three of them, the filter
// master for the others) and the validation charts, which group the raw
// records on each request. The page, its look-ups and the bar-chart list are
// in ociranalysis.cpp, the validation charts in ociranalysis_validation.cpp;
// the detailed grid, summary boxes and charts in 2016/analysis/.
#pragma once

#include "2016/analysis/routes.h"
#include "2016/controllers/controller.h"
#include "edition/routes/validation.h"
#include "edition/routes/widgetmail.h"

namespace holdra {
class IConnection;
}

namespace ed2016::ocir {

using toolkit::Value;
using Base = edition::BaseController;

// ---- page and look-ups (ociranalysis.cpp) ----
Value Default(const Base& base, wendle::WebContext& k);
// The look-up route of that name (GetDDLCountry, GetParentProcess,
// GetLegalSignatory, GetSupplierCountry, GetLegalEntitySupplier,
// GetProductFunction, GetReceiverCountry, GetLegalEntityReceiver,
// GetCategory, GetFunctiontype, GetSupplierType, GetRegion) from its rule
// table.
Value Lookup(const Base& base, wendle::WebContext& k, const char* route);
// Reads and keeps the rows of the look-ups the analysis and widget analysis
// pages ask on open, for the bodies they send then, as the routes keep them,
// unless kept already: for after a run has published the records. How many
// it read and kept.
int KeepOpeningLookups(holdra::IConnection* conn);

// ---- validation charts (ociranalysis_validation.cpp) ----
// Items ranked by their share of qualifying groups, a window of it.
Value WorstValidated(const Base& base, wendle::WebContext& k);
// Process owners with groups in the target state and still pending.
Value PopUpNewBar(const Base& base, wendle::WebContext& k);
// The process rows of one owner (or all) under one tab's statuses.
Value PopUpNewBar2(const Base& base, wendle::WebContext& k);
// The global row, then regions, then receiving countries.
Value ComparisonRegion(const Base& base, wendle::WebContext& k);
// Receiving countries by share, ascending, around the selected one.
Value PercentValidated(const Base& base, wendle::WebContext& k);
// Every item of the dimension ranked by its share, highest first.
Value DGMappingTeam(const Base& base, wendle::WebContext& k);
// Category rows by receiving-country columns of shares (envelope).
Value DGValidatedCountry(const Base& base, wendle::WebContext& k);
// That grid's column definitions (envelope, no action record).
Value DGValidatedCountryField(const Base& base, wendle::WebContext& k);

// The shared bodies of the analysis page's own route set.
inline Value GetListBarChart(const Base& base, wendle::WebContext& k) {
  return edition::routes::GetListBarChart(base, k, edition::routes::RouteSet::Analysis);
}
inline Value DynamicNewLine(const Base& base, wendle::WebContext& k) {
  return edition::routes::DynamicNewLine(base, k, edition::routes::RouteSet::Analysis);
}
// The widget as a PDF to the typed addresses and the role holders of the
// filtered catalogue (outside the test countries, EditionProfile).
inline Value SendEmailWidget(const Base& base, wendle::WebContext& k) {
  return edition::routes::SendEmailWidget(base, k, edition::routes::RouteSet::Analysis);
}

}  // namespace ed2016::ocir

// A look-up route of the table above (inside WENDLE_CONTROLLER).
#define ED2016_LOOKUP_ROUTE(name)                                                  \
  WENDLE_ROUTE_AS(#name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return ::ed2016::ocir::Lookup(*c.base, k, #name);                              \
  })

namespace ed2016 {

struct OcirAnalysisController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(OcirAnalysisController, EDITION_ROUTE("Default", ocir::Default),
                    EDITION_ROUTE("GetListBarChart", ocir::GetListBarChart),
                    EDITION_ROUTE("DynamicNewLine", ocir::DynamicNewLine),
                    EDITION_ROUTE("SendEmailWidget", ocir::SendEmailWidget),
                    ED2016_LOOKUP_ROUTE(GetDDLCountry),
                    ED2016_LOOKUP_ROUTE(GetParentProcess),
                    ED2016_LOOKUP_ROUTE(GetLegalSignatory),
                    ED2016_LOOKUP_ROUTE(GetSupplierCountry),
                    ED2016_LOOKUP_ROUTE(GetLegalEntitySupplier),
                    ED2016_LOOKUP_ROUTE(GetProductFunction),
                    ED2016_LOOKUP_ROUTE(GetReceiverCountry),
                    ED2016_LOOKUP_ROUTE(GetLegalEntityReceiver),
                    ED2016_LOOKUP_ROUTE(GetCategory),
                    ED2016_LOOKUP_ROUTE(GetFunctiontype),
                    ED2016_LOOKUP_ROUTE(GetSupplierType),
                    ED2016_LOOKUP_ROUTE(GetRegion),
                    EDITION_ROUTE("WorstValidated", ocir::WorstValidated),
                    EDITION_ROUTE("PopUpNewBar", ocir::PopUpNewBar),
                    EDITION_ROUTE("PopUpNewBar2", ocir::PopUpNewBar2),
                    EDITION_ROUTE("ComparisonRegion", ocir::ComparisonRegion),
                    EDITION_ROUTE("PercentValidated", ocir::PercentValidated),
                    EDITION_ROUTE("DGMappingTeam", ocir::DGMappingTeam),
                    EDITION_ROUTE("DGValidatedCountry", ocir::DGValidatedCountry),
                    EDITION_ROUTE("DGValidatedCountryField", ocir::DGValidatedCountryField),
                    // The detailed grid, the summary boxes and the charts
                    // (2016/analysis/routes.h).
                    ED2016_OCIRANALYSIS_GRID_CHART_ROUTES)
};

}  // namespace ed2016
