// The 2016 analysis page's term tables (see edition/analysis/terms.h): the
// standard list every route starts from, and the variants the routes take.
#pragma once

#include "edition/analysis/terms.h"

namespace ed2016 {

// The standard terms: "active" = "Y", then the twelve lists in this order;
// the two country lists leave the test countries out when empty, the rest
// add nothing when empty.
const edition::analysis::AnalysisTerms& StandardAnalysisTerms();

// The standard terms with every list but the two country lists taking the
// no-match sentinel when empty (the region look-up's rule).
const edition::analysis::AnalysisTerms& SentinelAnalysisTerms();

// A copy of the terms with the specifications appended in order.
edition::analysis::AnalysisTerms WithTerms(const edition::analysis::AnalysisTerms& base,
                                           std::vector<edition::analysis::AnalysisTermSpec> more);

// A copy of the terms without the specification of that record field.
edition::analysis::AnalysisTerms WithoutTerm(const edition::analysis::AnalysisTerms& base,
                                             std::string_view field);

}  // namespace ed2016
