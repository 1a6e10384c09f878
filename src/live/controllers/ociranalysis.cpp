/*
 * Serves the OCIR analysis page and two look-ups over the raw tranche records. Each look-up is a
 * constant description of the collection, the grouped field and the filters, which OneFieldLookup
 * runs against the request. The descriptions are built on first use and then shared by all
 * requests, so they must stay read-only.
 */
#include "live/controllers/ociranalysis.h"

#include <algorithm>
#include <sstream>

#include "acl/acl.h"
#include "edition/analysis/cef.h"
#include "edition/analysis/lookup.h"
#include "edition/routes/pages.h"
#include "holdra/filter.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace live {

namespace a = edition::analysis;
using a::Rule;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kRaw = "RawOCIRTranche";

// The empty field list means that nothing in the request narrows the countries; the fixed active
// condition is the one filter.
const a::LookupSpec& DDLCountry() {
  static const a::LookupSpec s{a::LookupForm::Plain, "", "", "", kRaw, "receivercountry",
                               {{"active", Value("Y")}}, {}, "", a::Relabel::None};
  return s;
}

// The initialiser is positional, so its values must keep the order of LookupSpec's members. Text
// entries name the stored field themselves, as "Categoryname" does with "categoryname_"; the List
// entries give just the request's name and a rule.
const a::LookupSpec& ParentProcess() {
  static const a::LookupSpec s{
      a::LookupForm::Strict, "", "", "", kRaw, "parentprocessname", {{"active", Value("Y")}},
      {a::List("ReceiverCountry", Rule::In), a::Text("SupplierCountry", Rule::Equal, "suppliercountry"),
       a::List("ReceiverLegalEntity", Rule::In), a::List("SupplierLegalEntity", Rule::In),
       a::List("LegalSignatory", Rule::In), a::Text("Categoryname", Rule::Equal, "categoryname_"),
       a::Text("Suppliertype", Rule::Equal, "suppliertype"),
       a::Text("Pfpcritical", Rule::YesElseNotYes, "pfpcritical"),
       a::Text("Cefcritical", Rule::YesElseNotYes, "cefcritical"),
       a::List("Productfunction", Rule::In), a::List("GPO", Rule::In)},
      "", a::Relabel::None};
  return s;
}

}  // namespace

Value OcirAnalysisController::Default(wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(
      *base, k,
      edition::routes::AdminPage{{"ociranalysis/summary.html", "ociranalysis/detail.html",
                                  "ociranalysis/breakdown.html"},
                                 std::string("View Page Ocir Analysis"),
                                 true});
}

Value OcirAnalysisController::GetDDLCountry(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, DDLCountry());
}
Value OcirAnalysisController::GetParentProcess(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, ParentProcess());
}
}  // namespace live
