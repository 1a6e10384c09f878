/*
 * Builds the report collection with one aggregation that runs inside the database, so no rows pass
 * through the program. The raw source is chosen first, then filtered, projected and written either
 * straight to the report collection or to a scratch collection that replaces it afterwards. The
 * row count is read from the finished collection. Each failing step returns an error naming the
 * collections concerned, beside the result as far as it was filled.
 */
#include "reports/reportjoin.h"

#include "reports/common.h"

namespace reports {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The list drives the projection in BuildReportRows, so a name added here appears in the rows with
// no other change there. Names must match the raw keys exactly, including case, as in
// "FMI_Access_Type".
const std::vector<std::string>& ReportCopiedFields() {
  static const std::vector<std::string> kFields = {
      "receivercountry", "originalreceivercountry", "receiverlegalentity", "suppliercountry",
      "supplierlegalentity", "suppliertype", "categoryname_", "subgroupid", "productfunction",
      "parentprocessname", "processname", "servicedescription", "servicerefid", "supplierid",
      "suppliername", "psgid", "functionname", "legalcontractsignatory", "pfpcritical",
      "cefcritical", "region", "functiontype", "Global_Process_Owner", "status", "doi", "slaid",
      "slainplace", "slaocircompliant", "contractid", "contractavailable",
      "contractresolutioncritical", "contractresolutionlangproofed", "contractmeetspra",
      "buildingname", "teamcostcentre", "systemexternalyn", "servicefte", "FMI_Access_Type",
      "FMI_CATEGORY_NAME"};
  return kFields;
}

toolkit::Outcome<ReportJoinResult> BuildReportRows(docstore::Session& s, const std::string& db,
                                                   toolkit::Time now) {
  return BuildReportRows(s, db, now, LiveTables());
}

toolkit::Outcome<ReportJoinResult> BuildReportRows(docstore::Session& s, const std::string& db,
                                                   toolkit::Time now, const EditionTables& tables) {
  ReportJoinResult result;
  result.target = tables.reportTarget;
  const std::string written = tables.reportScratch.empty() ? tables.reportTarget : tables.reportScratch;
  auto source = ChooseRawSource(s, db, tables);
  if (source.err) return {result, Error::New("reading " + std::string(kRawStaging) + ": " + source.err.Text())};
  result.source = source.value;

  // The raw "_id" is left out, so each report row gets a new one when it is written.
  M project{{"_id", 0}};
  for (const std::string& f : ReportCopiedFields()) project.Set(f, 1);
  project.Set("barriertype", BarrierTypeExpr());
  project.Set("barrierstartdate", M{{"$literal", Value(now)}});
  // A bare 0 in a projection would mean "leave this field out"; $literal makes it a value. The
  // date above is wrapped likewise, and is the same for all rows of a build.
  project.Set("numofdays", M{{"$literal", Value(std::int64_t{0})}});
  project.Set("classification", ClassificationExpr());

  // The order matters. "active" is not projected, so it has to be matched first, and "barriertype"
  // exists only after the projection. $out must be the last stage.
  List stages{
      M{{"$match", M{{"active", "Y"}}}},
      M{{"$project", project}},
      M{{"$match", M{{"barriertype", M{{"$ne", nullptr}}}}}},
      M{{"$out", written}},
  };
  auto cur = s.Aggregate(db, result.source, stages, true);
  if (cur.err) return {result, Error::New("building " + result.target + " from " + result.source + ": " + cur.err.Text())};
  M ignored;
  // Rows go to the collection, not to the cursor; it is read to its end so that an error raised on
  // the way shows up in Err().
  while (cur.value->Next(ignored)) {
  }
  Error err = cur.value->Err();
  cur.value->Close();
  if (err) return {result, Error::New("building " + result.target + " from " + result.source + ": " + err.Text())};
  // Reached only after the scratch collection was built without error, so a failed aggregation
  // never touches the report collection.
  if (written != result.target) {
    if (Error e = ReplaceWith(s, db, written, result.target)) {
      return {result, Error::New("replacing " + result.target + ": " + e.Text())};
    }
  }

  auto n = s.Count(db, result.target, M());
  if (n.err) return {result, Error::New("counting " + result.target + ": " + n.err.Text())};
  result.rows = n.value;
  return {result, {}};
}

}  // namespace reports
