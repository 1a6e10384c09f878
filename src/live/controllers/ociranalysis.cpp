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

const a::LookupSpec& DDLCountry() {
  static const a::LookupSpec s{a::LookupForm::Plain, "", "", "", kRaw, "receivercountry",
                               {{"active", Value("Y")}}, {}, "", a::Relabel::None};
  return s;
}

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

const a::LookupSpec& LegalSignatory() {
  static const a::LookupSpec s{
      a::LookupForm::Logged, "Get Data", "get legal entity supplier", "Get Data Success", kRaw,
      "legalcontractsignatory", {{"active", Value("Y")}},
      {a::List("ReceiverCountry", Rule::In), a::List("SupplierCountry", Rule::In),
       a::List("ReceiverLegalEntity", Rule::In), a::List("SupplierLegalEntity", Rule::In),
       a::List("LegalSignatory", Rule::In), a::List("Categoryname", Rule::In),
       a::Text("Suppliertype", Rule::Equal, "suppliertype"), a::List("Pfpcritical", Rule::In),
       a::List("Cefcritical", Rule::In), a::List("Productfunction", Rule::In),
       a::List("Parentprocessname", Rule::In), a::List("GPO", Rule::In)},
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
Value OcirAnalysisController::GetLegalSignatory(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, LegalSignatory());
}

Value OcirAnalysisController::GetListBarChart(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "Get list data", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  const std::string sid = toolkit::ToString(k.Session("sessionid"));
  auto entries = acl::GetListAccessBySessionId(
      Value(sid), 4, M{{"group1", Value("OCIRANALYSIS")}, {"group2", Value("BARCHART")}});
  if (entries.err) {
    route.Result().Message = entries.err.Text();
    return route.Answer();
  }
  std::vector<std::string> seen;
  List titles = List::Make();
  for (const Value& e : entries.value.items()) {
    const std::string icon = e.ToMap().GetString("icon");
    if (std::find(seen.begin(), seen.end(), icon) != seen.end()) continue;
    seen.push_back(icon);
    titles.push_back(Value(icon));
  }
  List rows = entries.value.IsNil() ? List::Make() : entries.value;
  route.Result().Data = Value(M{{"rows", Value(rows)}, {"titles", Value(titles)}});
  route.Result().IsError = false;
  return route.Answer();
}

Value OcirAnalysisController::DynamicNewLine(wendle::WebContext& k) {
  auto gate = base->LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  std::istringstream words("TANZANIA, UNITED REPUBLIC OF");
  std::string out, word;
  std::size_t width = 0;
  bool first = true;
  while (words >> word) {
    const std::size_t candidate = word.size() + width + 1;
    std::string sep = " ";
    if (candidate > 14) {
      sep = "\n";
      width = word.size();
    } else {
      width = candidate;
    }
    if (!first) out += sep;
    out += word;
    first = false;
  }
  return Value(out);
}

M OcirAnalysisController::getsettingassessmentdate(const std::string& country) const {
  return a::SettingAssessmentDate(*base, country);
}

}  // namespace live
