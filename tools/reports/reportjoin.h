// The report-join program's work: one report row per active service
// dependency that carries a barrier, written by one aggregation in the
// database into the edition's report collection ("dataocirtrancereport_temp"
// for live, "dataocirtrancereport" for 2016).
#pragma once

#include <cstdint>
#include <string>

#include "docstore/docstore.h"
#include "reports/common.h"

namespace reports {

struct ReportJoinResult {
  std::string source;       // the raw collection read
  std::string target;       // the collection written
  std::int64_t rows = 0;    // report rows written
};

// Replaces the content of "dataocirtrancereport_temp" (its indexes stay) with
// the report rows built from the raw source that the regeneration run uses.
// Every row has the dependency's fields under the raw record's keys, and
// "barriertype", "barrierstartdate" (`now`, the moment of this build),
// "numofdays" (0) and "classification". The previous content stays when the
// aggregation fails.
toolkit::Outcome<ReportJoinResult> BuildReportRows(docstore::Session& s, const std::string& db,
                                                   toolkit::Time now);

// The same for the edition of `tables`: the rows of its raw source go into
// its report collection. With a scratch collection the rows are built there
// and then replace the report collection whole (its indexes carried over);
// on failure the report collection keeps its previous rows.
toolkit::Outcome<ReportJoinResult> BuildReportRows(docstore::Session& s, const std::string& db,
                                                   toolkit::Time now, const EditionTables& tables);

// The fields copied from the raw record into a report row.
const std::vector<std::string>& ReportCopiedFields();

}  // namespace reports
