// The country, category and service views of both editions: one
// implementation of their routes, parameterised by the view's pivot field,
// request field and the supplier type its matrices count in the TPS column.
// Each edition's view controllers list their own routes and point them at
// these bodies (EDITION_VIEW_ROUTE).
#pragma once

#include <string>

#include "edition/base/base.h"
#include "toolkit/value.h"
#include "wendle/app.h"

namespace edition::routes::views {

struct ViewSpec {
  std::string pivot;         // the stored field the view fixes
  std::string requestField;  // the request key carrying the picked value
  // The supplier type counted in the matrices' TPS column; empty: the
  // edition's (EditionProfile::ServiceViewTpsType).
  std::string tpsType;
  // The field the summary's record count groups by where the edition counts
  // the first group only (EditionProfile::ViewSummaryCountsWholePick false).
  std::string summaryGroup;
};

const ViewSpec& CountryView();
const ViewSpec& CategoryView();
const ViewSpec& ServiceView();

// The page (its template named after the route) with all-false page rights.
toolkit::Value Page(const edition::BaseController& base, wendle::WebContext& k);
// The distinct live pivot values, ascending (plain look-up).
toolkit::Value List(const edition::BaseController& base, wendle::WebContext& k, const ViewSpec& v);
// Live records of the picked value counted by one field, largest first.
toolkit::Value Grouping(const edition::BaseController& base, wendle::WebContext& k,
                        const ViewSpec& v, const std::string& field);
// {TotalTrx: distinct supplier countries, NoOfSupplier: live records of the
// pick, or those of the first summaryGroup group the database returns}.
toolkit::Value Summary(const edition::BaseController& base, wendle::WebContext& k,
                       const ViewSpec& v);
// Names (of nameField) by supplier-type column, in a ResultInfo.
toolkit::Value Matrix(const edition::BaseController& base, wendle::WebContext& k,
                      const ViewSpec& v, const std::string& nameField);

// The category view's own routes.
toolkit::Value ProductFunctionCountry(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value StackBar(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value ProductFunctionDummy(const edition::BaseController& base, wendle::WebContext& k);

}  // namespace edition::routes::views

// A route of a view controller (whose shared base is the member `base`)
// served by a body above: EDITION_VIEW_ROUTE("Summary", Summary, CountryView()).
#define EDITION_VIEW_ROUTE(name, body, ...)                                          \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) {                       \
    return ::edition::routes::views::body(*c.base, k __VA_OPT__(, ) __VA_ARGS__);    \
  })
