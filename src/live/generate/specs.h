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

// The CEF rows of the FTE tables and of the assessment menu: functiontype
// "Product".
inline holdra::Filter CefProductCondition() { return holdra::In("functiontype", "Product"); }
inline holdra::Filter CefMenuRowFilter() { return holdra::In("functiontype", "Product"); }

// A failed read of the global comparison still saves the counts of the rows
// read before it.
inline constexpr bool kGlobalSaveOnFailedRead = true;

}  // namespace live::generate
