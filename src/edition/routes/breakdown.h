// Route bodies of the OCIR analysis page's breakdown charts, shared by the
// page's own routes and their widget copies (the route set says which; each
// copy keeps its own answers where they differ). The request records and
// their conditions are in edition/analysis/breakdown.h; the frame in
// edition/analysis/frame.h. Table entries use NV_CHART_ROUTE (charts.h).
#pragma once

#include "edition/base/base.h"
#include "edition/routes/validation.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}
namespace holdra {
class IConnection;
}

namespace edition::routes {

// Distinct parent processes per supplying country, countries in the order of
// their largest (process, country) pair.
toolkit::Value SupplierCountries(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Records per supplier type, largest first (analysis page only).
toolkit::Value SupplierType(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Distinct parent processes, distinct supplying legal entities, summed FTE.
toolkit::Value Summary(const BaseController& base, wendle::WebContext& k, RouteSet set);
// The process drill-down: one row per grouping value of the level with a
// count column per supplier type.
toolkit::Value ProcessNameSupplierType(const BaseController& base, wendle::WebContext& k,
                                       RouteSet set);
// Records per supplier name and supplier type, names descending.
toolkit::Value SuppliernameSupplierType(const BaseController& base, wendle::WebContext& k,
                                        RouteSet set);
// "head - parent process" labels per (parent process, category or product function).
toolkit::Value GetDetailChart(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Level-2 processes with their level-3, SLA and contract counts.
toolkit::Value ModalProcessName(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Level-3 services with their SLA and contract counts.
toolkit::Value ModalThirdLevel(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Distinct SLAs (identifier not "NULL").
toolkit::Value ModalSLA(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Distinct contracts (identifier not "NULL").
toolkit::Value ModalContract(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Distinct parent processes per category over the master filter; the copy
// answers the first ten.
toolkit::Value ReceiverCategory(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Distinct parent processes per supplying country, legal entity or function.
toolkit::Value LevelByCountry(const BaseController& base, wendle::WebContext& k, RouteSet set);
// Distinct parent processes per category, or per product function (the
// copy: per product-function family) once categories are chosen.
toolkit::Value ReceiverCategoryProduct(const BaseController& base, wendle::WebContext& k,
                                       RouteSet set);
// Reads and keeps, unless kept already, what the breakdown charts of both
// route sets read for the pages' first ask (every list and text empty): the
// rows of the receiver category, level-by-country, supplier-type and detail
// charts and the process matrix's answer. For after a run has published
// them. How many reads it kept.
int KeepDefaultBreakdowns(holdra::IConnection* conn);
// The same for the headline figures (three counts over the raw records,
// read through base's connection). Whether it made and kept them.
bool KeepDefaultSummary(const BaseController& base);

}  // namespace edition::routes
