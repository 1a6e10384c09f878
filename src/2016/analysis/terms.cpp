/*
 * Builds the twelve list specifications under one of two rules for an empty list, and makes the
 * routes' variants from copies, so the two shared tables stay as first built.
 */
#include "2016/analysis/terms.h"

#include <utility>

namespace ed2016 {

using edition::analysis::AnalysisTerms;
using edition::analysis::AnalysisTermSpec;
using edition::analysis::EmptyListRule;

namespace {

// others applies to ten of the lists; the two country lists take TestCountries whichever rule is
// passed.
std::vector<AnalysisTermSpec> Standard(EmptyListRule others) {
  return {{"Pfpcritical", "pfpcritical", others},
          {"Cefcritical", "cefcritical", others},
          {"Productfunction", "productfunction", others},
          {"ReceiverCountry", "receivercountry", EmptyListRule::TestCountries},
          {"Suppliertype", "suppliertype", others},
          {"SupplierCountry", "suppliercountry", EmptyListRule::TestCountries},
          {"Categoryname", "categoryname_", others},
          {"ReceiverLegalEntity", "receiverlegalentity", others},
          {"SupplierLegalEntity", "supplierlegalentity", others},
          {"LegalSignatory", "legalcontractsignatory", others},
          {"Region", "region", others},
          {"Functiontype", "functiontype", others}};
}

}  // namespace

const AnalysisTerms& StandardAnalysisTerms() {
  // Built once on the first call, even when threads race to it.
  static const AnalysisTerms t{Standard(EmptyListRule::NoTerm)};
  return t;
}

const AnalysisTerms& SentinelAnalysisTerms() {
  static const AnalysisTerms t{Standard(EmptyListRule::Sentinel)};
  return t;
}

AnalysisTerms WithTerms(const AnalysisTerms& base, std::vector<AnalysisTermSpec> more) {
  AnalysisTerms t = base;
  // A field already in base is not replaced; it then has two specifications.
  for (AnalysisTermSpec& s : more) t.specs.push_back(s);
  return t;
}

AnalysisTerms WithoutTerm(const AnalysisTerms& base, std::string_view field) {
  AnalysisTerms t = base;
  // Compares the request's spelling, which is case-sensitive: "Region" matches, "region" removes
  // nothing.
  std::erase_if(t.specs, [&](const AnalysisTermSpec& s) { return s.field == field; });
  return t;
}

}  // namespace ed2016
