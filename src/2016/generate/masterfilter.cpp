// Stage 3 of the run and the hand-run rebuild: the master filter, one
// document per distinct combination of fifteen classification fields of all
// raw rows.
#include <string>
#include <vector>

#include "2016/generate/stepconnection.h"
#include "2016/generate/steps.h"
#include "edition/generate/frame.h"

namespace ed2016::generate {

using edition::generate::Stage;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

const std::vector<std::string>& MasterFilterFields() {
  static const std::vector<std::string> f = {
      "region", "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
      "categoryname_", "productfunction", "cefcritical", "suppliertype", "legalcontractsignatory",
      "functionname", "parentprocessname", "pfpcritical", "active", "functiontype"};
  return f;
}

}  // namespace

toolkit::Error MasterFilterOn(holdra::IConnection& conn, const std::string& target) {
  const std::vector<std::string>& fields = MasterFilterFields();
  // The $group stage leaves the fifteen fields nested under _id; this projection brings them back
  // to the top level, where the stored documents hold them.
  M project = edition::generate::LiftGroupKey(fields);
  // A 1 in $project keeps a field under its own name; without these two entries the sums computed
  // by $group would be dropped before $out.
  project.Set("fte", Value(1));
  project.Set("count", Value(1));
  edition::generate::Rows out = edition::generate::Pipe(
      conn, "RawOCIRTranche",
      List{Stage("$group", Value(M{{"_id", Value(edition::generate::GroupKey(fields))},
                                   {"fte", Value(M{{"$sum", Value("$servicefte")}})},
                                   {"count", Value(M{{"$sum", Value(1)}})}})),
           Stage("$project", Value(project)),
           Stage("$out", Value(target))});
  // The missing cursor is tested before out.err, so a query that never started answers the shared
  // error a caller can recognise with Is().
  if (!out.cursor) return NoCursorError();
  return out.err;
}

toolkit::Error MasterFilter(const edition::BaseController& base, const Into& into) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  // With into.twins set the rebuild goes to "MasterFilter_next", else to "MasterFilter" itself.
  return MasterFilterOn(*conn, into("MasterFilter"));
}

}  // namespace ed2016::generate
