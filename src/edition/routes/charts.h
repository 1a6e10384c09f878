// Route bodies of the OCIR analysis page's summary boxes, barriers, FTE
// charts, donuts, assets and provider charts, shared by the page's own
// routes and their widget copies (the route set says which; each copy keeps
// its own answers where they differ). The frame and the rules they apply are
// in edition/analysis/ (frame.h, summarybox.h, providers.h).
#pragma once

#include "edition/base/base.h"
#include "edition/routes/validation.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

using ChartRoute = toolkit::Value (*)(const BaseController&, wendle::WebContext&, RouteSet);

// ---- FTE charts (fte_assets.cpp) ----
// FTE per category, or per product-function family once categories are
// chosen; the copy answers the first 10 names.
toolkit::Value ServiceFte(const BaseController& base, wendle::WebContext& k, RouteSet set);
// FTE per supplier country; the copy answers the first 10 rows.
toolkit::Value FteByCountry(const BaseController& base, wendle::WebContext& k, RouteSet set);
// The 10 largest FTE sums per supplier legal entity, or per function within
// the one chosen entity.
toolkit::Value FteByCountryLegal(const BaseController& base, wendle::WebContext& k, RouteSet set);
// FTE per service type with the total.
toolkit::Value GetDonutServicesFte(const BaseController& base, wendle::WebContext& k, RouteSet set);
// FTE per team function, largest first.
toolkit::Value ModalForFte(const BaseController& base, wendle::WebContext& k, RouteSet set);

// ---- service-type donuts (fte_assets.cpp) ----
// Six fixed level-3 categories and the total.
toolkit::Value GetDonutL3Processes(const BaseController& base, wendle::WebContext& k, RouteSet set);
// One row per supplier type but "TPS" (analysis page only).
toolkit::Value GetDonutL3Processes2(const BaseController& base, wendle::WebContext& k, RouteSet set);
// IGS and Teams (or the chosen types), smallest first.
toolkit::Value GetDonutServices(const BaseController& base, wendle::WebContext& k, RouteSet set);

// ---- assets (fte_assets.cpp) ----
// Distinct buildings, data centers, external and internal systems.
toolkit::Value GetAssetsUtilized(const BaseController& base, wendle::WebContext& k, RouteSet set);
// The assets of one kind by code ("BLD", "DC", "ES", "IS"), unsorted.
toolkit::Value GetDetailAssetUtilized(const BaseController& base, wendle::WebContext& k,
                                      RouteSet set);
// The assets of one kind by label, sorted by identifier.
toolkit::Value ModalAssetsUtilized(const BaseController& base, wendle::WebContext& k, RouteSet set);

// ---- summary boxes (summarybox.cpp) ----
// The eight boxes folded from the raw records (no action record in either set).
toolkit::Value GetSummaryBox(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Folds and keeps the boxes getsummarybox answers to the pages' first ask
// (no filter, no supplier type) over conn's raw records, as the route
// keeps them, unless they are kept already: for after a run has published
// them. Whether it folded and kept them.
bool KeepDefaultSummaryBoxes(holdra::IConnection* conn);
// Reads and keeps, unless kept already, what the charts of both route sets
// read for the pages' first ask (no filter): the rows of the third-party
// supplier charts (by country, by business), the CEF products, the
// buildings, the systems and the scoped FTE charts, and the critical
// providers' and the processes by GBS answers (KeepDefaultProviderCharts); the rows of the
// service-type donuts (the services donut's too), the FTE donut, the assets
// and the three FTE bar charts (KeepDefaultDonuts); the rows of the barrier
// bars by type over the report (KeepDefaultBarriers). For
// after a run has published them. How many reads it kept.
int KeepDefaultProviderCharts(holdra::IConnection* conn);
int KeepDefaultDonuts(holdra::IConnection* conn);
// The assets' rows alone (one of KeepDefaultDonuts' reads), which the
// dashboard asks on its first visit.
int KeepDefaultAssets(holdra::IConnection* conn);
int KeepDefaultBarriers(holdra::IConnection* conn);
// One box from the last run's summary-box collection, over a connection of
// its own.
toolkit::Value GetSummaryBoxRev01(const BaseController& base, wendle::WebContext& k, RouteSet set);

// ---- barriers (barriers.cpp) ----
// Bars per barrier type, or "Resolution" necessary sums per key field.
toolkit::Value BarriersBar(const BaseController& base, wendle::WebContext& k, RouteSet set);
// One page of the barrier grid with the total.
toolkit::Value PopUpBarrier(const BaseController& base, wendle::WebContext& k, RouteSet set);

// ---- provider charts (providers.cpp) ----
// One CEF criterion's sum per subgroup.
toolkit::Value CEFAssessmentChart(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Distinct parent processes per category in each provider scope.
toolkit::Value GetCriticalProvider(const BaseController& base, wendle::WebContext& k, RouteSet set);
// FTE per category in each provider scope, above 0.44.
toolkit::Value GetCriticalProviderFTE(const BaseController& base, wendle::WebContext& k,
                                      RouteSet set);
// FTE per supplier location ("GBS " + country for GBS entities) in each
// provider scope, above 0.44.
toolkit::Value GetLocationFTE(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Parent processes per function, legal entity or supplier country (GBS
// entities apart), counted in the route.
toolkit::Value ProcessByGBS(const BaseController& base, wendle::WebContext& k, RouteSet set);
// The same counted in the database, GBS entities included (analysis page only).
toolkit::Value ProcessByGBS2(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Distinct buildings per supplier country.
toolkit::Value BuildingByCountry(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Distinct external, internal and under-review systems per category.
toolkit::Value SystemsPerBusiness(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Distinct third-party suppliers per category.
toolkit::Value TPSByBusiness(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Distinct third-party suppliers per supplier country.
toolkit::Value TPSByCountry(const BaseController& base, wendle::WebContext& k, RouteSet set);

// ---- CEF products (providers.cpp) ----
// The products matching the filter, one row per product, country, subgroup,
// CEF flag and category.
toolkit::Value GetProductNameCEF(const BaseController& base, wendle::WebContext& k, RouteSet set);
// One product's assessment with its last and next validation dates, or the
// failure envelope when the country or subgroup is missing.
toolkit::Value GetProductNameCEFDetail(const BaseController& base, wendle::WebContext& k,
                                       RouteSet set);

}  // namespace edition::routes

// A route-table entry that points the route `name` of a controller holding
// `base` at the chart body of the same name for the route set `set`
// (Analysis or Widget). Used inside WENDLE_CONTROLLER.
#define NV_CHART_ROUTE(name, set)                                                   \
  WENDLE_ROUTE_AS(#name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return ::edition::routes::name(*c.base, k, ::edition::routes::RouteSet::set);   \
  })
