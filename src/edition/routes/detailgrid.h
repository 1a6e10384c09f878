// Route bodies of the detailed analysis grid of the OCIR analysis page: the
// grid (live pivot or default view), the records behind one cell, the field
// list of a view, the box flags and the Excel export. The rules they apply
// are in edition/analysis/detailgrid.h.
#pragma once

#include <string_view>

#include "edition/analysis/detailgrid.h"
#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

// One page of grid rows with the number of rows ({"Count", "Records"}).
toolkit::Value ProcessNameSummary(const BaseController& base, wendle::WebContext& k);
// The records behind one grid cell, grouped by the column's entity.
toolkit::Value ProcessNameSummaryDetail(const BaseController& base, wendle::WebContext& k);
// The stored fields of a view and row code, then the column entries.
toolkit::Value ProcessNameSummaryField(const BaseController& base, wendle::WebContext& k);
// One flag per column code: whether the column has entries.
toolkit::Value ProcessNameSummaryBox(const BaseController& base, wendle::WebContext& k);
// The whole grid as a workbook below live/assets/temp/DetailedAnalysis
// (detailgrid_export.cpp).
toolkit::Value ProcessNameSummaryExcel(const BaseController& base, wendle::WebContext& k);

// The default view over the combination collections (or the raw records
// without a view), in mode "displaydata" (rows) or "statusbox" (flags);
// fills ri and gives it back.
ResultInfo ProcessNameSummaryDefault(const BaseController& base,
                                     const analysis::FilterDetailAnalysis& req, ResultInfo ri,
                                     std::string_view mode);

// The folder of the grid exports below the application folder.
std::string DetailedAnalysisFolder(const std::string& appPath);

}  // namespace edition::routes

// A route-table entry pointing the route `name` of a controller holding
// `base` at the grid body of the same name. Used inside WENDLE_CONTROLLER.
#define NV_GRID_ROUTE(name)                                                          \
  WENDLE_ROUTE_AS(#name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return ::edition::routes::name(*c.base, k);                                      \
  })
