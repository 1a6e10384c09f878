// The dependency summaries: for one supplier type, every distinct service
// dependency of the raw rows outside the placeholder countries, grouped by
// the edition's key fields, with the number of rows and (for some members)
// the summed service FTE, written whole into the target by "$out".
#pragma once

#include <string>
#include <vector>

#include "holdra/connection.h"
#include "toolkit/value.h"

namespace edition::generate {

// One member of the summary family; each edition keeps its own table.
struct SummarySpec {
  std::string kind;                 // the supplier type matched exactly
  std::vector<std::string> fields;  // the grouping key, lifted back to top level
  bool withFte = true;              // "fte": sum of "servicefte"
  std::string target;               // the "$out" collection
};

// The four stages: "$match" (kind, both countries outside the placeholders),
// "$group", "$project" (no "_id"), "$out".
toolkit::List SummaryStages(const SummarySpec& spec);

// Runs the stages over source on conn. Answers "success", "109. Cursor Not
// initialized.." when no cursor came back, or the failed fetch's text (the
// target then keeps what it held).
std::string SummaryFamily(holdra::IConnection& conn, const std::string& source, const SummarySpec& spec);

}  // namespace edition::generate
