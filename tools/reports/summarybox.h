// The summary-box program's work: summary-box rows per box code and
// combination of the edition's filter fields over the active raw records,
// written into the edition's summary-box collection (live:
// "dataocirtrancesummarybox_temp", with the eight per-box collections
// "dataocirtrancesummarybox_<code>" refreshed from it; 2016:
// "dataocirtrancesummarybox"). All grouping runs in the database.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "docstore/docstore.h"
#include "reports/common.h"

namespace reports {

// The box codes with a collection of their own.
const std::vector<std::string>& PerBoxCodes();
// Every box code written, in the order of the rows' making.
std::vector<std::string> SummaryBoxCodes();

struct SummaryBoxResult {
  std::string source;  // the raw collection read
  std::string target;  // the summary-box collection written
  std::int64_t rows = 0;  // rows written into the target
  // Rows written per box code (codes without rows included, with 0).
  std::vector<std::pair<std::string, std::int64_t>> perBox;
  // Per-box collections written, with their row counts.
  std::vector<std::pair<std::string, std::int64_t>> perBoxCollections;
};

// Builds the summary-box rows. A box row is made for a combination only when
// it has something to count (a non-empty list or a non-zero figure); the
// "Resolution" and "PercentOfCriticalServices" boxes have a row for every
// combination. On failure the collections not yet written keep their content.
toolkit::Outcome<SummaryBoxResult> BuildSummaryBoxes(docstore::Session& s, const std::string& db);

// The same for the edition of `tables` (the live one above). With a scratch
// collection the rows are built and counted there, then replace the
// summary-box collection whole (its indexes carried over); on failure it
// keeps its previous rows. Per-box collections only where the tables ask.
toolkit::Outcome<SummaryBoxResult> BuildSummaryBoxes(docstore::Session& s, const std::string& db,
                                                     const EditionTables& tables);

}  // namespace reports
