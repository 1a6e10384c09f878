// The filter drop-downs of the report pages: one runner and one table of
// every list. A list answers the distinct values of one stored field, in
// ascending order (null first, then byte order), among the documents that
// the request's selections match:
//
//   match   the fixed conditions, then one entry per request field by its
//           rule (equality, $in, the placeholder-country exclusion when no
//           country is chosen, $ne "" when no legal entity is chosen)
//   group   {"_id": "$" + field}
//   sort    {"_id": 1}
//
// The steps around the read (action record, decode failure, no cursor)
// follow the list's policy row.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/base/base.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}
namespace wendle {
class WebContext;
}

namespace edition::reports {

struct DistinctList {
  analysis::FramePolicy policy;
  std::string collection;
  std::string grouped;  // the stored field listed
  // Conditions put first, whatever the request.
  std::vector<std::pair<std::string, toolkit::Value>> fixed;
  // The request's fields, in the order their conditions are added.
  std::vector<analysis::LookupField> fields;
  bool readsBody = true;
  // Its rows kept for the collection's contents (analysis::KeptPipe): a
  // list over a large collection a run writes.
  bool kept = false;
};

// One list of the table, by its page (controller path name) and route.
struct NamedList {
  std::string page;   // "reportcontrolverification", ...
  std::string route;  // the method name, "GetCountry", ...
  DistinctList list;
};

// Every filter list of the report pages.
const std::vector<NamedList>& ReportLists();
// The list of a page's route; the process stops on a name not in the table
// (a wiring fault found by every test of the route).
const DistinctList& ReportList(std::string_view page, std::string_view route);

// Session gate, JSON output, the policy's envelope and action record, the
// body decoded by the list's fields, the conditions, the read and the answer.
toolkit::Value RunDistinctList(const BaseController& base, wendle::WebContext& k,
                               const DistinctList& list);

// Reads and keeps, unless kept already, the rows of the kept lists of a page
// for its opening ask (nothing chosen): for after a run has written their
// collection. How many reads it kept.
int KeepOpeningLists(holdra::IConnection* conn, std::string_view page);

// The report pages' route: the page of the route's default view behind the
// session gate, with an "Access Page"/"View Page" action record and the
// page rights (all false) as its data.
toolkit::Value ReportPage(const BaseController& base, wendle::WebContext& k);

// The match of a list for a decoded request (exposed for the tests).
toolkit::M DistinctListMatch(const DistinctList& list, const analysis::LookupRequest& req);

}  // namespace edition::reports

// A route of a report controller (with its shared base in `base`) served by
// the table: REPORT_LIST_ROUTE("reportcontrolverification", "GetCountry").
#define REPORT_LIST_ROUTE(page, route)                                              \
  WENDLE_ROUTE_AS(route, [](Self& c, ::wendle::WebContext& k) {                      \
    static const ::edition::reports::DistinctList& list =                            \
        ::edition::reports::ReportList(page, route);                                 \
    return ::edition::reports::RunDistinctList(*c.base, k, list);                    \
  })

// The page route "Default" of a report controller.
#define REPORT_PAGE_ROUTE()                                                         \
  WENDLE_ROUTE_AS("Default", [](Self& c, ::wendle::WebContext& k) {                  \
    return ::edition::reports::ReportPage(*c.base, k);                               \
  })
