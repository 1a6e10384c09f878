// What the 2016 edition passes to the generation bodies both editions share
// (edition/generate/): its dependency-summary key tables, the CEF categories
// its CEF readers keep, and its global-comparison rule.
#pragma once

#include <vector>

#include "edition/generate/summaries.h"
#include "holdra/filter.h"

namespace ed2016::generate {

// SummaryIntra, SummaryExternal, SummaryInentity, in that order, written
// straight into their final collections.
const std::vector<edition::generate::SummarySpec>& SummarySpecs();

// The two CEF categories: "Transaction Banking" and "Retail Products".
// On the raw service records the category is "categoryname_", on the CEF
// report rows "categoryname".
inline holdra::Filter CefProductCondition() {
  return holdra::In("categoryname_", "Transaction Banking", "Retail Products");
}
inline holdra::Filter CefMenuRowFilter() {
  return holdra::In("categoryname", "Transaction Banking", "Retail Products");
}

// A failed read of the global comparison leaves the stored counts as they
// are.
inline constexpr bool kGlobalSaveOnFailedRead = false;

}  // namespace ed2016::generate
