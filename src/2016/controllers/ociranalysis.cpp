// The page of the OCIR analysis and its look-ups, written as rule tables of
// the one-field look-up engine: three over the raw records, the others over
// the filter master.
#include "2016/controllers/ociranalysis.h"

#include <map>
#include <string>
#include <vector>

#include "edition/analysis/lookup.h"
#include "edition/routes/pages.h"
#include "edition/routes/prepared.h"
#include "toolkit/bytes.h"

namespace ed2016::ocir {

namespace a = edition::analysis;
using a::Rule;
using toolkit::M;

namespace {

constexpr const char* kRaw = "RawOCIRTranche";
constexpr const char* kMaster = "MasterFilter";

// The twelve filter lists in the order of the look-up tables below.
constexpr const char* kLists[] = {"ReceiverCountry", "SupplierCountry",     "ReceiverLegalEntity",
                                  "SupplierLegalEntity", "LegalSignatory", "Categoryname",
                                  "Suppliertype",   "Pfpcritical",         "Cefcritical",
                                  "Productfunction", "Region",             "Functiontype"};

// One route's rules, one letter per list of kLists: 'p' the list, or when
// empty the test countries excluded; 'i' the list when not empty; 's' the
// list, or when empty the no-match sentinel (which excludes nothing); 'x'
// decoded and not applied; '-' not in the route's record.
std::vector<a::LookupField> Fields(const char* rules) {
  std::vector<a::LookupField> out;
  for (std::size_t i = 0; i < std::size(kLists); ++i) {
    switch (rules[i]) {
      case 'p': out.push_back(a::List(kLists[i], Rule::InElsePlaceholders)); break;
      case 'i': out.push_back(a::List(kLists[i], Rule::In)); break;
      case 's': out.push_back(a::List(kLists[i], Rule::InElseSentinel)); break;
      case 'x': out.push_back(a::List(kLists[i], Rule::Ignored)); break;
      default: break;
    }
  }
  return out;
}

a::LookupSpec MasterLookup(std::string message, std::string grouped, const char* rules) {
  a::LookupSpec s;
  s.form = a::LookupForm::LoggedStrict;
  s.action = "Search Data";
  s.message = std::move(message);
  s.success = "Get Data Success";
  s.collection = kMaster;
  s.grouped = std::move(grouped);
  s.fixed = {{"active", Value("Y")}};
  s.fields = Fields(rules);
  return s;
}

const a::LookupSpec& Spec(const std::string& route) {
  static const std::map<std::string, a::LookupSpec> specs = [] {
    std::map<std::string, a::LookupSpec> m;
    //                                                                 RC SC RL SL LS CA ST PF CE PF RE FT
    m["GetSupplierCountry"] =
        MasterLookup("search supplier country", "suppliercountry", "pxiiiiiiiiii");
    m["GetLegalEntitySupplier"] =
        MasterLookup("aearch legal entity supplier", "supplierlegalentity", "ppsxssssssss");
    m["GetProductFunction"] =
        MasterLookup("search product function", "productfunction", "ppiiiiiiixii");
    m["GetReceiverCountry"] =
        MasterLookup("Search receiver country", "receivercountry", "xpssssssssss");
    // The receiver-country route names its own (unread) list differently.
    m["GetReceiverCountry"].fields.front().name = "ReceivingCountry";
    m["GetLegalEntityReceiver"] =
        MasterLookup("Search legal entity receiver", "receiverlegalentity", "ppxsssssssss");
    m["GetCategory"] = MasterLookup("Search category", "categoryname_", "ppsssxssssss");
    m["GetFunctiontype"] = MasterLookup("Search category", "functiontype", "ppsssxsssss-");
    // The region look-up notes a body that does not decode and goes on.
    m["GetRegion"] = MasterLookup("Search region", "region", "ppssssssss--");
    m["GetRegion"].form = a::LookupForm::Logged;

    a::LookupSpec type = MasterLookup("get supplier type", "suppliertype", "------------");
    type.success = "Search Data Success";
    type.fixed = {{"active", Value("Y")},
                  {"receivercountry", a::PlaceholderCondition()},
                  {"suppliercountry", a::PlaceholderCondition()}};
    type.fields = {a::Text("Filtertype", Rule::SupplierTypeCode, "suppliertype")};
    type.supplierTypeTps = "TPS";
    m["GetSupplierType"] = type;

    // The raw-record look-ups.
    a::LookupSpec country;
    country.form = a::LookupForm::Plain;
    country.collection = kRaw;
    country.grouped = "receivercountry";
    country.fixed = {{"active", Value("Y")},
                     {"receivercountry", a::PlaceholderCondition()},
                     {"suppliercountry", a::PlaceholderCondition()}};
    m["GetDDLCountry"] = country;

    a::LookupSpec parent;
    parent.form = a::LookupForm::Strict;
    parent.collection = kRaw;
    parent.grouped = "parentprocessname";
    parent.fixed = {{"active", Value("Y")}};
    parent.fields = {a::List("ReceiverCountry", Rule::InElsePlaceholders),
                     a::Text("SupplierCountry", Rule::EqualElsePlaceholders, "suppliercountry"),
                     a::List("ReceiverLegalEntity", Rule::In),
                     a::List("SupplierLegalEntity", Rule::In),
                     a::List("LegalSignatory", Rule::In),
                     a::Text("Categoryname", Rule::Equal, "categoryname_"),
                     a::Text("Suppliertype", Rule::Equal, "suppliertype"),
                     a::Text("Pfpcritical", Rule::YesElseNotYes, "pfpcritical"),
                     a::Text("Cefcritical", Rule::YesElseNotYes, "cefcritical"),
                     a::List("Productfunction", Rule::In)};
    m["GetParentProcess"] = parent;

    a::LookupSpec signatory;
    signatory.form = a::LookupForm::LoggedStrict;
    signatory.action = "Get Data";
    signatory.message = "get legal entity supplier";
    signatory.success = "Get Data Success";
    signatory.collection = kRaw;
    signatory.grouped = "legalcontractsignatory";
    signatory.fixed = {{"active", Value("Y")}};
    signatory.fields = {a::List("ReceiverCountry", Rule::InElsePlaceholders),
                        a::List("SupplierCountry", Rule::InElsePlaceholders),
                        a::List("ReceiverLegalEntity", Rule::In),
                        a::List("SupplierLegalEntity", Rule::In),
                        a::List("LegalSignatory", Rule::In),
                        a::List("Categoryname", Rule::In),
                        a::Text("Suppliertype", Rule::Equal, "suppliertype"),
                        a::List("Pfpcritical", Rule::In),
                        a::List("Cefcritical", Rule::In),
                        a::List("Productfunction", Rule::In)};
    m["GetLegalSignatory"] = signatory;
    return m;
  }();
  return specs.at(route);
}

}  // namespace

int KeepOpeningLookups(holdra::IConnection* conn) {
  // The analysis and widget analysis pages' first asks: every list empty.
  int kept = 0;
  for (const char* route : {"GetReceiverCountry", "GetLegalEntityReceiver", "GetSupplierCountry",
                            "GetLegalEntitySupplier", "GetLegalSignatory", "GetCategory", "GetSupplierType",
                            "GetProductFunction", "GetRegion", "GetFunctiontype"}) {
    kept += int(edition::routes::KeepLookupRows(conn, Spec(route)));
  }
  return kept;
}

Value Default(const Base& base, wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(
      base, k,
      edition::routes::AdminPage{{"ociranalysis/summary.html", "ociranalysis/detail.html"},
                                 std::string("View Page Ocir Analysis"),
                                 true});
}

Value Lookup(const Base& base, wendle::WebContext& k, const char* route) {
  return a::OneFieldLookup(base, k, Spec(route));
}

}  // namespace ed2016::ocir
