// The hand-run aggregation rebuilds both editions share: eight pre-aggregated
// collections of the receiver and supplier views, each rebuilt whole by one
// "$out" pipeline over the raw service records, and the 85-field group
// diagnostic over the same records.
//
// The routes of either edition run these bodies inside their own frame
// (session gate, rights, guard, answer form); the 2016 run also calls the
// rebuilds after its stages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace edition::engines::handrun {

inline constexpr std::string_view kNoCursor = "109. Cursor Not initialized..";
inline constexpr std::string_view kFetchPrefix = "115. ";
inline constexpr const char* kSource = "RawOCIRTranche";

// One aggregation's outcome. noCursor: the query gave no cursor (nothing was
// sent); err: the fetch failed (the pipeline was refused or broke off).
struct PipeOutcome {
  bool noCursor = false;
  toolkit::Error err;
  std::vector<toolkit::M> rows;
  bool Failed() const { return noCursor || static_cast<bool>(err); }
  // kNoCursor, or kFetchPrefix and the fetch's error; "" when it succeeded.
  std::string FailureText() const;
};

// The eight rebuilds by route (method) name, in the order of the route
// tables: CEFReceiver, ServiceReadyReceiver, CEFSupplier,
// ServiceReadySupplier, ServiceReadySupplierExternal, UniqueCut,
// DonutReceiver, DonutSupplier.
const std::vector<std::string>& ViewRebuildRoutes();
// The collection a rebuild replaces ("" for a name that is none of them).
std::string ViewRebuildTarget(std::string_view route);
// The four stages ($match, $group, $project, $out) of a rebuild; an empty
// list for a name that is none of them.
toolkit::List ViewRebuildStages(std::string_view route);
// The same stages with "$out" writing target instead.
toolkit::List ViewRebuildStagesInto(std::string_view route, const std::string& target);
// Runs a rebuild over conn: the target is replaced whole when the pipeline
// completes and left as it was when it fails. An unknown name is answered as
// a failed fetch and sends nothing.
PipeOutcome RebuildView(holdra::IConnection& conn, std::string_view route);
// The same rebuild over the records of source, replacing target (the live
// run writes its staging collection from the run's raw records).
PipeOutcome RebuildViewInto(holdra::IConnection& conn, std::string_view route, const std::string& source,
                            const std::string& target);

// The diagnostic: the raw records grouped by the "@@++@@"-joined text of 85
// fields, one group fetched (rows holds at most one). Writes nothing.
toolkit::List HugeGroupStages();
PipeOutcome HugeGroup(holdra::IConnection& conn);

}  // namespace edition::engines::handrun
