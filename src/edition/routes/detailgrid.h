// Route bodies of the detailed analysis grid of the OCIR analysis page: the
// grid (live pivot or default view), the records behind one cell, the field
// list of a view, the box flags and the Excel export. The rules they apply
// are in edition/analysis/detailgrid.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "edition/analysis/detailgrid.h"
#include "edition/analysis/frame.h"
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

// Every row the grid shows for a request, in the grid's order: the rows
// ProcessNameSummary pages through (live pivot or default view) and the
// export writes. False with the failure text.
bool WholeGrid(const BaseController& base, analysis::Frame& f,
               const analysis::FilterDetailAnalysis& req, std::vector<toolkit::M>& rows,
               std::string& failure);
// The row fields the grid shows for a request before its column counts
// (the views' fields, the row code's, "fte" for the teams).
std::vector<std::string> GridRowFields(const analysis::FilterDetailAnalysis& req);
// The stored fields of a row code in the live grid.
std::vector<std::string> LiveGridRowFields(std::string_view code);

// How a default view reads the rows of stages over a view collection: into
// rows, or false with the failure in ri (ReadViewRows' form).
using ViewRead = std::function<bool(const std::string& coll, const toolkit::List& stages, ResultInfo& ri,
                                    toolkit::List& rows)>;
// ReadViewRows of base with the rows kept (the routes' read).
ViewRead KeptViewRead(const BaseController& base);
// Keeps the rows of each read unless kept already (analysis::KeepPipeRows),
// adding to made each read it made and kept; the view goes on over no rows.
ViewRead PreparingViewRead(const BaseController& base, int& made);

// The default view over the combination collections (or the raw records
// without a view), in mode "displaydata" (rows) or "statusbox" (flags);
// fills ri and gives it back. Its reads (the flags' row, the page and the
// count) are kept for the collection's contents.
ResultInfo ProcessNameSummaryDefault(const BaseController& base,
                                     const analysis::FilterDetailAnalysis& req, ResultInfo ri,
                                     std::string_view mode);
// The same reading through read.
ResultInfo ProcessNameSummaryDefaultBy(const analysis::FilterDetailAnalysis& req, ResultInfo ri,
                                       std::string_view mode, const ViewRead& read);
// Reads and keeps, unless kept already, the rows both grids' default views
// read for the pages' first ask (receivers and suppliers by level-1 process,
// three columns, the first ten rows): the analysis grid's page and count, the
// widget page copy's page, count and box flags. For after a run has
// published them. How many reads it made and kept.
int KeepDefaultGridRows(const BaseController& base);

// ---- what the widget page's copy of the grid shares (copiedgrid*.cpp) ----

using DefaultView = ResultInfo (*)(const BaseController&, const analysis::FilterDetailAnalysis&,
                                   ResultInfo, std::string_view);
// The grid prelude: decodes the request (a body that fails to decode answers
// its text unless `decodeGoesOn`); true when the route answers its envelope
// now because `live` says no and `view` served the request in `mode`.
bool GridPrelude(const BaseController& base, wendle::WebContext& k, analysis::Frame& f,
                 analysis::FilterDetailAnalysis& req,
                 bool (*live)(const analysis::FilterDetailAnalysis&), std::string_view mode,
                 DefaultView view, bool decodeGoesOn);
// One read of a view collection; false with the failure in ri ("Cursor Not
// initialized.." without a cursor, else the data layer's text). With kept,
// the rows are kept for the collection's contents (analysis::KeptPipe): for
// reads of a few rows, as the box flags' are.
bool ReadViewRows(const BaseController& base, const std::string& coll, toolkit::List stages,
                  ResultInfo& ri, toolkit::List& rows, bool kept = false);
// Reads and keeps, unless kept already, the rows the live grid's box flags
// read for the page's first ask (the default view of receivers and
// suppliers by level-1 process, no filter): for after a run has published
// them. Whether the read went through.
bool KeepDefaultGridBoxes(const BaseController& base);

// The field list of a view and row code, then the column entries.
struct FieldListVariant {
  bool logged = true;
  bool decodeGoesOn = false;   // a body that fails to decode is not reported
  bool strictColumns = false;  // a column entry that is no text is refused
  std::vector<std::string> (*rowFields)(std::string_view code) = nullptr;
};
toolkit::Value FieldListRoute(const BaseController& base, wendle::WebContext& k,
                              const FieldListVariant& v);

// The box flags.
struct BoxVariant {
  bool logged = true;
  bool decodeGoesOn = false;
  bool fmiByType = false;  // FMI: a group of any FMI supplier type (else: of type "FMI")
  DefaultView view = nullptr;
};
toolkit::Value BoxFlagsRoute(const BaseController& base, wendle::WebContext& k,
                             const BoxVariant& v);

// ---- the widget page's copy (copiedgrid.cpp, copiedgrid_detail.cpp) ----

toolkit::Value CopiedProcessNameSummary(const BaseController& base, wendle::WebContext& k);
toolkit::Value CopiedProcessNameSummaryField(const BaseController& base, wendle::WebContext& k);
toolkit::Value CopiedProcessNameSummaryBox(const BaseController& base, wendle::WebContext& k);
toolkit::Value CopiedProcessNameSummaryDetail(const BaseController& base, wendle::WebContext& k);
// The copy's default view over the view collections only, in mode
// "displaydata" (the page cut in stored order, then sorted) or "statusbox".
ResultInfo CopiedProcessNameSummaryDefault(const BaseController& base,
                                           const analysis::FilterDetailAnalysis& req,
                                           ResultInfo ri, std::string_view mode);
ResultInfo CopiedProcessNameSummaryDefaultBy(const analysis::FilterDetailAnalysis& req,
                                             ResultInfo ri, std::string_view mode, const ViewRead& read);

// The folder of the grid exports below the application folder.
std::string DetailedAnalysisFolder(const BaseController& base);

}  // namespace edition::routes

// A route-table entry pointing the route `name` of a controller holding
// `base` at the grid body of the same name. Used inside WENDLE_CONTROLLER.
#define NV_GRID_ROUTE(name)                                                          \
  WENDLE_ROUTE_AS(#name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return ::edition::routes::name(*c.base, k);                                      \
  })

// The same for the widget page's copy of a grid route (CopiedProcessNameSummary...).
#define NV_COPIED_GRID_ROUTE(name)                                                   \
  WENDLE_ROUTE_AS(#name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return ::edition::routes::Copied##name(*c.base, k);                              \
  })
