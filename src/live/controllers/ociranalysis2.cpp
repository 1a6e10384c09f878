// The filter look-ups of the analysis page, written as rule tables.

#include <iostream>
#include <map>
#include <set>

#include "edition/analysis/lookup.h"
#include "edition/helper/sort.h"
#include "edition/routes/prepared.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "live/controllers/ociranalysis.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace live {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// The collection that Logged gives to every look-up in this file.
constexpr const char* kMaster = "MasterFilter";
// The second collection, set just by DailyLookup, for requests whose Dailystatus is true.
constexpr const char* kDaily = "MasterFilterDailyStats";

// One row of a rule table: a request list and its rule in each route of the
// table ('i' in, 's' in else sentinel, 'x' decoded but ignored, '-' no such
// list), with the source it belongs to.
struct RuleRow {
  // The list's name as the request spells it, not the stored field's name.
  const char* list;
  // One character for each route, read by position. The string must be longer than the highest
  // route number used with its table; the tables here have four columns, numbered 0 to 3.
  const char* rules;
  // Rows that leave this out apply to both collections.
  a::Source source = a::Source::Both;
};

// Reads one column of a table from top to bottom, so the fields come out in row order. For
// example, route 1 of the row "sxss" gives an ignored field, while route 3 of "sss-" gives none at
// all.
std::vector<a::LookupField> Fields(const std::vector<RuleRow>& table, std::size_t route) {
  std::vector<a::LookupField> out;
  for (const RuleRow& r : table) {
    switch (r.rules[route]) {
      case 'i': out.push_back(a::List(r.list, a::Rule::In, r.source)); break;
      case 's': out.push_back(a::List(r.list, a::Rule::InElseSentinel, r.source)); break;
      // An ignored list still becomes a field, so the look-up knows the name although it does not
      // filter by it; '-' leaves the name out altogether.
      case 'x': out.push_back(a::List(r.list, a::Rule::Ignored, r.source)); break;
      // Any character other than the three above lands here and adds no field, without an error.
      default: break;
    }
  }
  return out;
}

// Fills in what the look-ups of this file have in common: the logged form, the master collection
// and the active condition. The daily collection and the relabelling keep their defaults, and
// callers that need them set them on the returned copy.
a::LookupSpec Logged(std::string message, std::string success, std::string grouped,
                     std::vector<a::LookupField> fields) {
  a::LookupSpec s;
  s.form = a::LookupForm::Logged;
  s.action = "Search Data";
  s.message = std::move(message);
  s.success = std::move(success);
  s.collection = kMaster;
  s.grouped = std::move(grouped);
  s.fixed = {{"active", Value("Y")}};
  s.fields = std::move(fields);
  return s;
}

// Marks the rows of the daily table that belong to the master collection alone. The receiver
// country, receiver entity, category and region rows go unmarked, so those four apply to both
// collections.
constexpr a::Source kM = a::Source::Master;

// Receiving side, read from the daily-statistics master when "Dailystatus"
// is true. Routes: receiver country, receiver entity, category, region.
const std::vector<RuleRow> kDailyTable = {
    {"ReceiverCountry", "xiii"},      {"SupplierCountry", "iiii", kM},
    {"ReceiverLegalEntity", "sxss"},  {"SupplierLegalEntity", "ssss", kM},
    {"LegalSignatory", "ssss", kM},   {"Categoryname", "ssxs"},
    {"Suppliertype", "ssss", kM},     {"Pfpcritical", "ssss", kM},
    {"Cefcritical", "ssss", kM},      {"Productfunction", "ssss", kM},
    {"Region", "sss-"},               {"Functiontype", "sss-", kM},
    {"Parentprocessname", "ssss", kM}, {"GPO", "ssss", kM},
    {"Pfpprocessowner", "ssss", kM},
};

// The route number picks the column of kDailyTable and must match the order in the table's
// comment: 0 is the receiver country, 3 the region.
a::LookupSpec DailyLookup(std::size_t route, std::string message, std::string grouped) {
  // The first field is renamed below for route 0, so the ReceiverCountry row must stay first in
  // the table and must keep a rule other than '-' in its first column.
  std::vector<a::LookupField> fields = Fields(kDailyTable, route);
  // The receiver-country route names its own (ignored) list differently.
  if (route == 0) fields.front().name = "ReceivingCountry";
  // Added after the table's fields because it selects the collection instead of filtering by a
  // value.
  fields.push_back(a::Flag("Dailystatus"));
  a::LookupSpec s = Logged(std::move(message), "Get Data Success", std::move(grouped), fields);
  // Without this the look-up would have no second collection to turn to when the flag is set.
  s.dailyCollection = kDaily;
  return s;
}

// Supplying side and product. Routes: supplier country, supplier entity,
// product function, function type.
const std::vector<RuleRow> kSupplyTable = {
    {"ReceiverCountry", "iiii"},     {"SupplierCountry", "xiii"},
    {"ReceiverLegalEntity", "isis"}, {"SupplierLegalEntity", "ixis"},
    {"LegalSignatory", "isis"},      {"Categoryname", "isix"},
    {"Suppliertype", "isis"},        {"Pfpcritical", "isis"},
    {"Cefcritical", "isis"},         {"Productfunction", "isxs"},
    {"Region", "isis"},              {"Functiontype", "isi-"},
    {"Parentprocessname", "iiis"},   {"GPO", "iiis"},
    {"Pfpprocessowner", "--i-"},
};

// Process owner, parent process and the two flags. Routes: GPO, parent
// process name, CEF, necessary.
const std::vector<RuleRow> kProcessTable = {
    {"ReceiverCountry", "iiii"},     {"SupplierCountry", "iiii"},
    {"ReceiverLegalEntity", "ssii"}, {"SupplierLegalEntity", "ssii"},
    {"LegalSignatory", "ssii"},      {"Categoryname", "ssii"},
    {"Suppliertype", "ssii"},        {"Pfpcritical", "ssix"},
    {"Cefcritical", "ssxi"},         {"Productfunction", "ssii"},
    {"Region", "ssii"},              {"Parentprocessname", "s-ii"},
    {"GPO", "-sii"},                 {"Functiontype", "ssii"},
    {"Pfpprocessowner", "ssii"},
};

// Builds all the descriptions at the first call and afterwards returns references into the same
// map, which stay valid until the program ends. The tables it reads are initialised at namespace
// scope, so the first call must not come from another source's static initialisation. The keys are
// the handlers' names.
const a::LookupSpec& Spec(const char* route) {
  static const std::map<std::string, a::LookupSpec> specs = [] {
    std::map<std::string, a::LookupSpec> m;
    m["GetReceiverCountry"] = DailyLookup(0, "Search receiver country", "receivercountry");
    m["GetLegalEntityReceiver"] =
        DailyLookup(1, "Search legal entity receiver", "receiverlegalentity");
    m["GetCategory"] = DailyLookup(2, "Search category", "categoryname_");
    m["GetRegion"] = DailyLookup(3, "Search region", "region");
    m["GetSupplierCountry"] = Logged("search supplier country", "Get Data Success",
                                     "suppliercountry", Fields(kSupplyTable, 0));
    m["GetLegalEntitySupplier"] = Logged("aearch legal entity supplier", "Get Data Success",
                                         "supplierlegalentity", Fields(kSupplyTable, 1));
    m["GetProductFunction"] = Logged("search product function", "Get Data Success",
                                     "productfunction", Fields(kSupplyTable, 2));
    m["GetFunctiontype"] =
        Logged("Search category", "Get Data Success", "functiontype", Fields(kSupplyTable, 3));
    // The one entry without a rule table: it takes a single text, Filtertype, whose code the
    // SupplierTypeCode rule turns into a condition on "suppliertype".
    m["GetSupplierType"] =
        Logged("get supplier type", "Search Data Success", "suppliertype",
               {a::Text("Filtertype", a::Rule::SupplierTypeCode, "suppliertype")});
    m["GetGPO"] = Logged("Search category", "Get Data Success", "Global_Process_Owner",
                         Fields(kProcessTable, 0));
    m["GetParentProcessName"] = Logged("Search category", "Get Data Success",
                                       "parentprocessname", Fields(kProcessTable, 1));
    m["GetCEF"] = Logged("search product function", "Get Data Success", "cefcritical",
                         Fields(kProcessTable, 2));
    // Set after the entry is stored, because Logged has no parameter for it.
    m["GetCEF"].relabel = a::Relabel::Flags;
    m["GetNecessary"] = Logged("search product function", "Get Data Success", "pfpcritical",
                               Fields(kProcessTable, 3));
    m["GetNecessary"].relabel = a::Relabel::Flags;
    return m;
  }();
  // at() throws std::out_of_range for a name that has no entry, so a misspelt route fails loudly
  // and never runs an empty look-up.
  return specs.at(route);
}

}  // namespace

// Uses the same descriptions as the handlers below, so that the rows kept are those the page's
// first requests ask for. The connection is the caller's; it is passed on and not closed here.
int KeepDefaultAnalysisLookups(holdra::IConnection* conn) {
  // The filter panel's first asks: every list empty, the daily source off.
  int made = 0;
  // These thirteen names are exactly the keys of Spec. A look-up added there is not read ahead
  // until its name is added here as well, and a name without an entry would throw and end the loop
  // early.
  for (const char* route : {"GetReceiverCountry", "GetLegalEntityReceiver", "GetCategory", "GetRegion",
                            "GetSupplierCountry", "GetLegalEntitySupplier", "GetProductFunction",
                            "GetFunctiontype", "GetSupplierType", "GetGPO", "GetParentProcessName", "GetCEF",
                            "GetNecessary"}) {
    // The sum counts what KeepLookupRows reports for each route, so rows that were already kept
    // need not add to it.
    made += edition::routes::KeepLookupRows(conn, Spec(route));
  }
  return made;
}

// This handler and the twelve after it differ just in the key they pass, which must equal one in
// Spec's map. Filters, collection and texts are changed in the tables, not here.
Value OcirAnalysisController::GetReceiverCountry(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetReceiverCountry"));
}
Value OcirAnalysisController::GetLegalEntityReceiver(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetLegalEntityReceiver"));
}
Value OcirAnalysisController::GetCategory(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetCategory"));
}
Value OcirAnalysisController::GetRegion(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetRegion"));
}
Value OcirAnalysisController::GetSupplierCountry(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetSupplierCountry"));
}
Value OcirAnalysisController::GetLegalEntitySupplier(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetLegalEntitySupplier"));
}
Value OcirAnalysisController::GetProductFunction(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetProductFunction"));
}
Value OcirAnalysisController::GetFunctiontype(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetFunctiontype"));
}
Value OcirAnalysisController::GetSupplierType(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetSupplierType"));
}
Value OcirAnalysisController::GetGPO(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetGPO"));
}
Value OcirAnalysisController::GetParentProcessName(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetParentProcessName"));
}
Value OcirAnalysisController::GetCEF(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetCEF"));
}
Value OcirAnalysisController::GetNecessary(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetNecessary"));
}

}  // namespace live
