/*
 * Keeps one table of the drop-down lists on the report pages and answers them with the distinct
 * values of a field. RunDistinctList decodes the selections, turns them into a match and runs
 * match, group and sort over the list's collection. KeepOpeningLists runs the same stages for a
 * request without selections, for lists marked as kept. Both go through SpecOf, LookupConditions
 * and ListStages, so a change to how a list is read belongs in those shared steps.
 */
#include "edition/reports/lists.h"

#include <cstdio>
#include <cstdlib>

#include "edition/analysis/filter.h"
#include "edition/reports/policy.h"
#include "edition/routes/pages.h"
#include "wendle/context.h"

namespace edition::reports {

using analysis::LookupField;
using analysis::Rule;
using toolkit::M;
using toolkit::Value;

namespace {

using analysis::ListOn;
LookupField TextOn(std::string name, Rule rule, std::string field) {
  return analysis::Text(std::move(name), rule, std::move(field));
}

// ---- control verification: the other three drop-downs, never the list's own ----
std::vector<LookupField> CvFields(std::string_view own) {
  std::vector<LookupField> all = {
      TextOn("Country", Rule::Equal, "countryname"),
      ListOn("LegalEntity", Rule::In, "receiverlegalentity"),
      TextOn("Business", Rule::Equal, "categoryname"),
      ListOn("Product", Rule::In, "subgroupname"),
  };
  std::vector<LookupField> out;
  for (LookupField& f : all) {
    // Choosing a country must not shrink the country list to that one value. The name has to match
    // exactly: "Country" leaves three fields, while a misspelt name would quietly leave all four.
    if (f.name != own) out.push_back(std::move(f));
  }
  return out;
}

DistinctList Cv(FramePolicy p, std::string_view own, std::string grouped) {
  return DistinctList{p, "datacefreport", std::move(grouped), {}, CvFields(own), true};
}

// ---- regulatory and status: every selection, the list's own included; the
// status lists also take the supplier type ----
std::vector<LookupField> BarrierFields(bool supplierType) {
  std::vector<LookupField> f = {
      ListOn("Product", Rule::In, "productfunction"),
      TextOn("ReceivingCountry", Rule::EqualElsePlaceholders, "receivercountry"),
      TextOn("SupplierCountry", Rule::EqualElsePlaceholders, "suppliercountry"),
  };
  // Only the status page filters by supplier type; for the regulatory page the field is absent, so
  // a selection of that name adds no condition there.
  if (supplierType) f.push_back(TextOn("Suppliertype", Rule::Equal, "suppliertype"));
  f.push_back(TextOn("Business", Rule::Equal, "categoryname_"));
  f.push_back(ListOn("ReceiverLegalEntity", Rule::In, "receiverlegalentity"));
  f.push_back(ListOn("SupplierLegalEntity", Rule::In, "supplierlegalentity"));
  return f;
}

// The status flag changes nothing but the filter fields: both pages read the same collection.
DistinctList Barrier(bool status, std::string_view message, std::string grouped,
                     std::string_view success = "Search Data Success") {
  // Distinct values over the report program's whole output: kept.
  return DistinctList{ListPolicy(message, success), "dataocirtrancereport", std::move(grouped), {},
                      BarrierFields(status), true, true};
}

// ---- CEF assessment: the menu condition and the report condition ----
std::vector<LookupField> MenuFields() {
  // The menu and the report collections store the same selection under different names:
  // ReceivingCountry filters "country" here but "countryname" in ReportFields. A list must take
  // the fields that belong to its collection.
  return {TextOn("ReceivingCountry", Rule::EqualElsePlaceholders, "country"),
          ListOn("LegalEntity", Rule::InElseNotEmpty, "legal")};
}
std::vector<LookupField> ReportFields() {
  return {TextOn("ReceivingCountry", Rule::EqualElsePlaceholders, "countryname"),
          ListOn("Business", Rule::In, "categoryname"),
          ListOn("LegalEntity", Rule::InElseNotEmpty, "receiverlegalentity"),
          ListOn("Productfunction", Rule::In, "subgroupname")};
}

DistinctList Cef(std::string_view message, std::string collection, std::string grouped,
                 std::vector<LookupField> fields) {
  return DistinctList{StrictListPolicy("Search Data", message, "Search Data Success"),
                      std::move(collection), std::move(grouped), {}, std::move(fields)};
}

// Each entry ties a page and a route to its list. ReportList takes the first entry that matches,
// so a second one with the same pair would never be reached.
std::vector<NamedList> MakeLists() {
  std::vector<NamedList> t;
  const std::string cv = "reportcontrolverification";
  t.push_back({cv, "GetCountry",
               Cv(ListPolicy("GetCountry", "Search Data Success"), "Country", "countryname")});
  t.push_back({cv, "GetLegalEntity",
               Cv(ListPolicy("GetLegalEntity", "Get Data Success"), "LegalEntity",
                  "receiverlegalentity")});
  t.push_back({cv, "GetBusinessFunction",
               Cv(ListPolicy("GetBusinessFunction", "Search Data Success"), "Business",
                  "categoryname")});
  t.push_back({cv, "GetProduct", Cv(UnloggedListPolicy(""), "Product", "subgroupname")});

  // Both pages get the same six routes. The first pass, with false, fills "regulatoryreporting",
  // the second "statusreporting".
  for (const bool status : {false, true}) {
    const std::string page = status ? "statusreporting" : "regulatoryreporting";
    t.push_back({page, "GetReceiverCountry", Barrier(status, "GetReceiverCountry", "receivercountry")});
    t.push_back({page, "GetReceiverLegalEntity",
                 Barrier(status, "GetReceiverLegalEntity", "receiverlegalentity")});
    t.push_back({page, "GetSupplierCountry", Barrier(status, "GetSupplierCountry", "suppliercountry")});
    t.push_back({page, "GetSupplierLegalEntity",
                 Barrier(status, "GetSupplierLegalEntity", "supplierlegalentity")});
    t.push_back({page, "GetBusinessFunction", Barrier(status, "GetBusinessFunction", "categoryname_")});
    t.push_back({page, "GetProduct",
                 Barrier(status, "GetProduct", "productfunction", "Get Data Success")});
  }
  // Takes no selections: only the two fixed conditions, which deal with the placeholder countries
  // on both sides, narrow the supplier types.
  DistinctList types{ListPolicy("GetSupplierType", "Search Data Success"),
                     "dataocirtrancereport",
                     "suppliertype",
                     {{"receivercountry", analysis::PlaceholderCondition()},
                      {"suppliercountry", analysis::PlaceholderCondition()}},
                     {},
                     false};
  t.push_back({"statusreporting", "GetSupplierType", types});

  const std::string cef = "cefassessment";
  t.push_back({cef, "GetReceiverCountry",
               Cef("GetReceiverCountry", "CEFAssessmentMenu", "country", MenuFields())});
  // Route and message differ here: this list and the next both pass "GetLegalEntity" as their
  // message, but one reads the menu collection and the other the report collection.
  t.push_back({cef, "GetLegalEntity2",
               Cef("GetLegalEntity", "CEFAssessmentMenu", "legal", MenuFields())});
  t.push_back({cef, "GetLegalEntity",
               Cef("GetLegalEntity", "rawcefreport", "receiverlegalentity", ReportFields())});
  t.push_back({cef, "GetBusiness", Cef("GetBusiness", "rawcefreport", "categoryname", ReportFields())});
  t.push_back({cef, "GetProductFunction",
               Cef("GetProductFunction", "rawcefreport", "subgroupname", ReportFields())});
  return t;
}

// A list's read: the match, the field's values once each, ascending.
toolkit::List ListStages(const DistinctList& list, const M& match) {
  toolkit::List stages = toolkit::List::Make();
  stages.push_back(Value(M{{"$match", Value(match)}}));
  // The "$" turns the name into a field path: "$countryname" groups by the field's value, while a
  // plain "countryname" would be a constant and give a single group. Documents without the field
  // fall together under null.
  stages.push_back(Value(M{{"$group", Value(M{{"_id", Value("$" + list.grouped)}})}}));
  // Grouping promises no order, so the sort has to come after it, on the grouped value in _id.
  stages.push_back(Value(M{{"$sort", Value(M{{"_id", Value(1)}})}}));
  return stages;
}

// Copies just what decides the conditions; the policy and the flags stay behind, as they steer the
// run and not the match.
analysis::LookupSpec SpecOf(const DistinctList& l) {
  analysis::LookupSpec spec;
  spec.collection = l.collection;
  spec.grouped = l.grouped;
  spec.fixed = l.fixed;
  spec.fields = l.fields;
  return spec;
}

}  // namespace

const std::vector<NamedList>& ReportLists() {
  // Built on the first call and kept until the process ends, so the references that ReportList
  // returns into it stay valid.
  static const std::vector<NamedList> t = MakeLists();
  return t;
}

const DistinctList& ReportList(std::string_view page, std::string_view route) {
  for (const NamedList& n : ReportLists()) {
    if (n.page == page && n.route == route) return n.list;
  }
  // A string_view need not end in a null character, hence the explicit lengths. An unknown pair
  // ends the process, so names passed in must equal those in the table.
  std::fprintf(stderr, "no report list %.*s/%.*s\n", static_cast<int>(page.size()), page.data(),
               static_cast<int>(route.size()), route.data());
  std::abort();
}

Value ReportPage(const BaseController& base, wendle::WebContext& k) {
  return routes::RenderAdminPage(base, k, routes::AdminPage{{}, "View Page", true});
}

// Gives the match RunDistinctList would use for the same decoded request, without running a read
// or its checks for operator documents.
M DistinctListMatch(const DistinctList& list, const analysis::LookupRequest& req) {
  return analysis::LookupConditions(SpecOf(list), req).second;
}

Value RunDistinctList(const BaseController& base, wendle::WebContext& k, const DistinctList& list) {
  analysis::Frame f(base, k, list.policy);
  if (!f) return {};
  const analysis::LookupSpec spec = SpecOf(list);
  analysis::LookupRequest req;
  // A list that reads no body goes on with the default request, so its selections stay empty.
  if (list.readsBody) {
    if (f.Decode(analysis::DecodeLookupRequest(k, spec, req))) return f.DecodeStop();
  }
  // Lists holding an operator document are refused (a failed read).
  if (req.refused) f.Refuse("");
  // Values run parallel to the list's fields, index by index. The second bound covers a request
  // with fewer values than fields, such as one that was never decoded. A value that is not a list
  // gives null and is passed over.
  for (std::size_t i = 0; i < list.fields.size() && i < req.values.size(); ++i) {
    const toolkit::List* l = req.values[i].AsList();
    // Refuse does not leave the function: the loop and the code after it go on, and the answer
    // comes from the frame's calls below.
    if (l && analysis::HasOperatorElement(l->items())) f.Refuse("");
  }
  const toolkit::List stages = ListStages(list, analysis::LookupConditions(spec, req).second);
  analysis::Rows r = list.kept ? f.KeptPipe(base, list.collection, stages) : f.Pipe(base, list.collection, stages);
  if (f.Read(r)) return f.NoCursor(Value(toolkit::List::Make()));
  return f.Done(Value(r.rows));
}

// The match of an empty request must equal the one RunDistinctList builds when a page opens with
// nothing chosen, or the kept rows would not be those that request asks for. Returns the sum of
// what KeepPipeRows reports; a page without kept lists gives 0 and leaves the connection unused.
int KeepOpeningLists(holdra::IConnection* conn, std::string_view page) {
  int made = 0;
  for (const NamedList& n : ReportLists()) {
    if (n.page != page || !n.list.kept) continue;
    const analysis::LookupSpec spec = SpecOf(n.list);
    const M match = analysis::LookupConditions(spec, analysis::EmptyLookupRequest(spec)).second;
    made += analysis::KeepPipeRows(conn, n.list.collection, ListStages(n.list, match));
  }
  return made;
}

}  // namespace edition::reports
