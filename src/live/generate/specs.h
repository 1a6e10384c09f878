// What this edition passes to the generation bodies both editions share
// (edition/generate/): its dependency-summary key tables, the product
// condition of its CEF readers and its global-comparison rule.
#pragma once

#include <vector>

#include "edition/generate/summaries.h"
#include "holdra/filter.h"

namespace live::generate {

// SummaryIntra, SummaryExternal, SummaryInentity, in that order (targets
// are the staging collections).
const std::vector<edition::generate::SummarySpec>& SummarySpecs();

// The CEF rows of the FTE tables: functiontype "Product" (the assessment
// menu tells its rows by the raw records' product ids, cefmenu.h).
inline holdra::Filter CefProductCondition() { return holdra::In("functiontype", "Product"); }

// A failed read of the global comparison still saves the counts of the rows
// read before it.
inline constexpr bool kGlobalSaveOnFailedRead = true;

}  // namespace live::generate
