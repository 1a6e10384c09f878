// The provider charts of the OCIR analysis page: CEF criteria, critical
// providers and their FTE, FTE by supplier location, processes by GBS,
// buildings, systems and third parties; the CEF products and one product's
// assessment with its validation dates.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "edition/analysis/cef.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/providers.h"
#include "edition/helper/sort.h"
#include "edition/routes/charts.h"
#include "edition/routes/prepared.h"
#include "holdra/filter.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using a::Stage;
using a::Stages;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Only the analysis set passes its label on. The widget set gets the copy policy, which takes no
// label, so a route's label has no effect there.
a::FramePolicy ProvidersPolicy(RouteSet set, std::string_view label) {
  return set == RouteSet::Analysis ? a::ChartPolicy(label) : a::ChartCopyPolicy();
}

struct CefChartRequest {
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity, Categoryname, Productfunction;
  std::string Flag;
  NORVEX_RECORD(CefChartRequest, "analysis.CefChartRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(Categoryname), NV_FIELD(Productfunction),
                NV_FIELD(Flag))
  std::vector<a::ListTerm> Terms() const {
    // The terms point at this request's own vectors, so the request must outlive them. Both the
    // check and the match of the chart are made from this one table.
    return {{&Productfunction, "subgroupname"},
            {&ReceiverCountry, "receivercountry"},
            {&Categoryname, "categoryname"},
            {&ReceiverLegalEntity, "receiverlegalentity"}};
  }
};

// Ties a choice on the page to a sum: flag is the text the request sends, field the record field
// added up, and sum the name under which the group stage returns the total.
struct Criterion {
  std::string_view flag, sum, field;
};
// A request's Flag must equal one of these texts exactly. "Trade Value", for example, selects
// Count4, the sum of tradevalue. Each sum name has to be unique, as all of them become fields of
// one group.
constexpr Criterion kCriteria[] = {
    {"Notional Outstanding in Booking Location", "Count", "notionaloutstandingbookinglocation"},
    {"Nature of Function - Impact - # of Customers/Counterparties", "Count2",
     "customerscounterparties"},
    {"Estimated Market for Retail Functions", "Count3", "retailfunctions"},
    {"Trade Value", "Count4", "tradevalue"},
    {"Impact - # of Customer Accounts", "Count5", "customeraccounts"},
    {"Liabilities", "Count6", "liabilities"},
    {"Estimated Market for Non-Retail Functions", "Count7", "nonretailfunctions"},
    {"Assets", "Count8", "assets"},
    {"Trade Volume", "Count9", "tradevolume"},
    {"Committed Facilities Value", "Count10", "committedfacilities"},
    {"Supply-Side - # Alternative Providers", "Count11", "alternativeproviders"},
};

// The four scope lists with no rows.
Value NoLists() { return Value(a::ScopeTally().Lists(0)); }

}  // namespace

// Reads the sums of all the criteria at once and picks the requested one afterwards. The stages
// therefore do not depend on Flag, and rows kept for one choice of filters serve a request for
// another criterion.
Value CEFAssessmentChart(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, ProvidersPolicy(set, "get CEFAssessmentChart"));
  if (!f) return {};
  CefChartRequest req;
  f.Decode(k.GetPayload(req));
  f.Check(req.Terms());
  M match{{"categoryname",
           Value(M{{"$in", Value(List{Value("Retail Products"), Value("Transaction Banking")})}})}};
  // A chosen Categoryname list is set under the same key as the two default categories and so
  // takes their place. The other lists only add terms, and an empty list leaves the match as it
  // is.
  for (const a::ListTerm& t : req.Terms()) {
    if (!t.list->empty()) match.Set(std::string(t.field), a::InCondition(*t.list));
  }
  M group{{"_id", Value("$subgroupname")}};
  for (const Criterion& c : kCriteria) {
    group.Set(std::string(c.sum), Value(M{{"$sum", Value("$" + std::string(c.field))}}));
  }
  const a::Rows r = f.KeptPipe(base, "CEFAssessmentChart",
                               Stages({Stage("$match", Value(match)), Stage("$group", Value(group))}));
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  // A Flag that fits no criterion leaves chosen null, and the answer is then an empty list rather
  // than an error.
  const Criterion* chosen = nullptr;
  for (const Criterion& c : kCriteria) {
    if (c.flag == req.Flag) chosen = &c;
  }
  List out = List::Make();
  if (chosen) {
    for (const Value& v : r.rows.items()) {
      const M row = v.ToMap();
      out.push_back(Value(M{{"_id", Value(row.GetString("_id"))},
                            {"Count", Value(row.GetFloat64(chosen->sum))}}));
    }
  }
  return f.Done(Value(out));
}

namespace {

// The collection, the stages and this "what" text together identify the kept answer. The route and
// KeepDefaultProviderCharts have to use the same constants, or an answer prepared after a run
// would not be found.
constexpr const char* kCriticalRead = "_processcriticalserviceprovider";
constexpr const char* kCriticalWhat = "critical providers";

List CriticalProviderStages(const a::FilterAnalysisWidget& req) {
  M id = M::Make();
  for (const char* field : {"suppliercountry", "categoryname_", "supplierlegalentity",
                            "suppliertype", "parentprocessname"}) {
    // The collection's rows are already grouped and carry their fields under "_id", hence the
    // "$_id." paths here and the Grouped variant of the match.
    id.Set(field, Value(std::string("$_id.") + field));
  }
  return Stages({Stage("$match", Value(a::Match(a::Terms(req), a::MatchVariant::Grouped))),
                 Stage("$group", Value(M{{"_id", Value(id)}}))});
}

// Each (category, parent process) counts once per scope.
Value CriticalProviderLists(const List& rows) {
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  a::ScopeTally tally;
  for (const Value& v : rows.items()) {
    const M key = v.ToMap().Get("_id").ToMap();
    const std::string category = key.GetString("categoryname_");
    const std::string scope(a::ProviderScope(key.GetString("supplierlegalentity"),
                                             key.GetString("suppliertype"),
                                             key.GetString("suppliercountry")));
    // Two groups can differ only in legal entity and still fall into one scope. If both have
    // category "A" and parent process "P", the first insert succeeds and adds 1, while the second
    // finds the tuple present and adds 0.
    const bool fresh = seen.insert({scope, category, key.GetString("parentprocessname")}).second;
    tally.Add(category, scope, fresh ? 1 : 0);
  }
  return Value(tally.Lists(0));
}

}  // namespace

// Looks for a finished answer first and runs the pipe only when there is none. A read without a
// cursor returns before KeepAnswer, so the empty lists it answers with are not kept for later
// requests.
Value GetCriticalProvider(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, ProvidersPolicy(set, "Critical Provider"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  const List stages = CriticalProviderStages(req);
  // About a row per record: too many to keep, so the answer is.
  if (Value kept; f.KeptAnswerOf(base, kCriticalRead, stages, kCriticalWhat, kept)) return f.Done(kept);
  const a::Rows r = f.Pipe(base, kCriticalRead, stages);
  if (f.Read(r)) return f.NoCursor(NoLists());
  const Value answer = CriticalProviderLists(r.rows);
  f.KeepAnswer(answer, r);
  return f.Done(answer);
}

namespace {

// The scoped FTE's read: servicefte summed per scope's keys.
List ScopedFteStages(const a::FilterAnalysisWidget& req, bool byLocation) {
  // By location, the category is left out of the grouping, which gives fewer and larger groups.
  // The three supplier fields stay in both forms because ProviderScope needs them to place a group
  // in its scope.
  M id = M::Make();
  if (!byLocation) id.Set("categoryname_", Value("$categoryname_"));
  for (const char* field : {"suppliercountry", "supplierlegalentity", "suppliertype"}) {
    id.Set(field, Value(std::string("$") + field));
  }
  return Stages({Stage("$match", Value(a::Match(a::Terms(req), a::MatchVariant::Raw))),
                 Stage("$group", Value(M{{"_id", Value(id)}, {"Count", Value(M{{"$sum", Value("$servicefte")}})}}))});
}

// FTE per category or supplier location and provider scope, listed above
// 0.44 (after the six-decimal rounding of each group's sum).
Value ScopedFte(const BaseController& base, wendle::WebContext& k, RouteSet set,
                std::string_view label, bool byLocation) {
  a::Frame f(base, k, ProvidersPolicy(set, label));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  const a::Rows r = f.KeptPipe(base, "RawOCIRTranche", ScopedFteStages(req, byLocation));
  if (f.Read(r)) return f.NoCursor(NoLists());
  a::ScopeTally tally;
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    const M key = row.Get("_id").ToMap();
    const std::string country = key.GetString("suppliercountry");
    const std::string_view scope = a::ProviderScope(key.GetString("supplierlegalentity"),
                                                    key.GetString("suppliertype"), country);
    // Grouped by location, the key has no category and the name is built from the country. "IN" in
    // scope "gbs" is tallied as "GBS IN" and in another scope as "IN", so one country can stand in
    // the chart under two names.
    std::string name = key.GetString("categoryname_");
    if (byLocation) name = scope == "gbs" ? "GBS " + country : country;
    tally.Add(name, scope, row.GetFloat64("Count"));
  }
  return f.Done(Value(tally.Lists(0.44)));
}

}  // namespace

Value GetCriticalProviderFTE(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return ScopedFte(base, k, set, "Critical Provider FTE", false);
}

Value GetLocationFTE(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return ScopedFte(base, k, set, "Location by FTE", true);
}

// ---- processes by global business services ----

namespace {

enum class GbsLevel { Function, LegalEntity, Country };

// The level goes one step deeper with each single choice. No country or two countries give
// Country, whatever entities are chosen; one country with no entity or several gives LegalEntity;
// one country and one entity give Function.
GbsLevel LevelOf(const a::FilterAnalysisWidget& r) {
  if (r.SupplierCountry.size() != 1) return GbsLevel::Country;
  return r.SupplierLegalEntity.size() == 1 ? GbsLevel::Function : GbsLevel::LegalEntity;
}

// Counts per name, ranked by count descending, then name descending.
List Ranked(const std::map<std::string, double>& counts) { return a::RankedSeries(counts); }

Value Size(const char* of) { return Value(M{{"$size", Value(of)}}); }

}  // namespace

namespace {

constexpr const char* kGbsWhat = "process by gbs";

// Groups per process and key of the level, largest first.
List ProcessByGbsStages(const a::FilterAnalysisWidget& req) {
  // At country level the legal entity is part of the key as well, because the answer needs it to
  // tell GBS groups from the others. The level shows in the stages, so answers of different levels
  // are kept apart without a key of their own.
  const GbsLevel level = LevelOf(req);
  M id = M::Make();
  if (level == GbsLevel::Function) id.Set("functionname", Value("$functionname"));
  if (level == GbsLevel::LegalEntity) id.Set("supplierlegalentity", Value("$supplierlegalentity"));
  if (level == GbsLevel::Country) id.Set("suppliercountry", Value("$suppliercountry"));
  id.Set("parent", Value("$parentprocessname"));
  if (level == GbsLevel::Country) id.Set("supplierlegalentity", Value("$supplierlegalentity"));
  return Stages({Stage("$match", Value(a::Match(a::Terms(req), a::MatchVariant::Raw))),
                 Stage("$group", Value(M{{"_id", Value(id)}, {"Count", Value(M{{"$sum", Value(1)}})}})),
                 Stage("$sort", Value(M{{"Count", Value(-1)}}))});
}

// Groups per key; a key stands where its first (largest) group stood.
Value ProcessByGbsAnswer(const List& rows, GbsLevel level) {
  // Counts the groups, not the records in them: the Count field of a row served only to sort. At
  // country level, entity E1 with processes P1 and P2 in "IN" makes two groups, so "IN" gets 2,
  // however many records stand behind them.
  std::map<std::string, std::int64_t> groups;
  std::vector<std::string> order;
  for (const Value& v : rows.items()) {
    const M key = v.ToMap().Get("_id").ToMap();
    std::string name;
    if (level == GbsLevel::Function) {
      name = key.GetString("functionname");
    } else if (level == GbsLevel::LegalEntity) {
      name = key.GetString("supplierlegalentity");
      // At this level GBS entities drop out of the chart. At country level they stay and are split
      // off under a "GBS " name instead.
      if (a::IsGbsEntity(name)) continue;
    } else {
      name = key.GetString("suppliercountry");
      if (a::IsGbsEntity(key.GetString("supplierlegalentity"))) name = "GBS " + name;
    }
    // The map entry starts at 0 on first access, so the test holds only the first time a name is
    // met. The map itself sorts by name, which is why the order of arrival is held in a separate
    // list.
    if (groups[name]++ == 0) order.push_back(name);
  }
  List out = List::Make();
  for (const std::string& name : order) {
    // The color is taken from the name's text. At country level the "GBS " prefix set above
    // decides it; at the other levels a name that holds "GBS" itself gets the same color.
    out.push_back(Value(M{{"_id", Value(name)},
                          {"Count", Value(groups[name])},
                          {"Color", Value(name.find("GBS") != std::string::npos ? "gbs" : "other")}}));
  }
  return Value(out);
}

}  // namespace

Value ProcessByGBS(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, ProvidersPolicy(set, "Process by GBS and Others"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  const List stages = ProcessByGbsStages(req);
  // A group per process and key (the level is in the grouping): the answer
  // is kept, not the rows.
  if (Value kept; f.KeptAnswerOf(base, "RawOCIRTranche", stages, kGbsWhat, kept)) return f.Done(kept);
  const a::Rows r = f.Pipe(base, "RawOCIRTranche", stages);
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  // The fold must get the level the stages were built with, since it reads the key fields that
  // level put under "_id". Both call LevelOf on the same unchanged request.
  const Value answer = ProcessByGbsAnswer(r.rows, LevelOf(req));
  f.KeepAnswer(answer, r);
  return f.Done(answer);
}

// Lets the database do the counting: the first group makes the combinations distinct, the second
// collects them per key, and the projection takes the size of each set. The rows go out as read,
// without a color and without splitting off the GBS entities.
Value ProcessByGBS2(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, ProvidersPolicy(set, "Process by GBS and Others"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  const GbsLevel level = LevelOf(req);
  M id = M::Make();
  M member{{"parent", Value("$_id.parent")}};
  std::string key;
  if (level == GbsLevel::Function) {
    id.Set("functionname", Value("$functionname"));
    key = "$_id.functionname";
  } else if (level == GbsLevel::LegalEntity) {
    id.Set("supplierlegalentity", Value("$supplierlegalentity"));
    key = "$_id.supplierlegalentity";
  } else {
    id.Set("suppliercountry", Value("$suppliercountry"));
    key = "$_id.suppliercountry";
    // At country level the entity belongs to the counted member, so one parent process run by two
    // entities of a country counts as 2. At the other two levels each parent process counts once
    // per key.
    member.Set("supplierlegalentity", Value("$_id.supplierlegalentity"));
  }
  id.Set("parent", Value("$parentprocessname"));
  if (level == GbsLevel::Country) id.Set("supplierlegalentity", Value("$supplierlegalentity"));
  toolkit::Println(key);
  M second{{"_id", Value(key)}};
  second.Set("Count", Value(M{{"$addToSet", Value(member)}}));
  const a::Rows r = f.KeptPipe(
      base, "RawOCIRTranche",
      Stages({Stage("$match", Value(a::Match(a::Terms(req), a::MatchVariant::Raw))),
              Stage("$group", Value(M{{"_id", Value(id)}})), Stage("$group", Value(second)),
              Stage("$project", Value(M{{"Count", Size("$Count")}})),
              Stage("$sort", Value(M{{"Count", Value(-1)}}))}));
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}

// ---- buildings, systems and third-party suppliers ----

namespace {

List BuildingStages(const a::FilterAnalysisWidget& req, RouteSet set) {
  // This group reduces the records to one row per country, building id and building name. An id
  // recorded under two names in one country therefore counts as two buildings, in both sets.
  List stages = Stages(
      {Stage("$match", Value(a::Match(a::Terms(req), a::MatchVariant::Raw))),
       Stage("$group", Value(M{{"_id", Value(M{{"suppliercountry", Value("$suppliercountry")},
                                                {"buildingid", Value("$buildingid")},
                                                {"buildingname", Value("$buildingname")}})}}))});
  // The page counts the buildings in the database, the copy in the route.
  if (set == RouteSet::Analysis) {
    // Collects the distinct buildings of a country and takes the size of the set. Count and Value
    // carry the same number, and the sort by Count alone sets no order between countries with
    // equal counts.
    M second{{"_id", Value("$_id.suppliercountry")}};
    second.Set("Count", Value(M{{"$addToSet", Value(M{{"buildingid", Value("$_id.buildingid")},
                                                      {"buildingname", Value("$_id.buildingname")}})}}));
    stages.push_back(Value(Stage("$group", Value(second))));
    stages.push_back(Value(Stage(
        "$project", Value(M{{"Country", Value("$_id")}, {"Count", Size("$Count")}, {"Value", Size("$Count")}}))));
    stages.push_back(Value(Stage("$sort", Value(M{{"Count", Value(-1)}}))));
  }
  return stages;
}

}  // namespace

Value BuildingByCountry(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, ProvidersPolicy(set, "get building by country"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  const bool copy = set == RouteSet::Widget;
  const a::Rows r = f.KeptPipe(base, "RawOCIRTranche", BuildingStages(req, set));
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  if (!copy) return f.Done(Value(r.rows));
  // The widget's rows are single buildings, so each adds 1 to its country: three rows for "KE"
  // give 3. Ranked then orders the countries, with ties settled by name.
  std::map<std::string, double> counts;
  for (const Value& v : r.rows.items()) counts[v.ToMap().Get("_id").ToMap().GetString("suppliercountry")] += 1;
  return f.Done(Value(Ranked(counts)));
}

namespace {

// Matches the whole text exactly; values in the list that are not strings are passed over.
bool HasText(const std::vector<Value>& list, std::string_view text) {
  for (const Value& v : list) {
    if (const std::string* s = v.AsString(); s && *s == text) return true;
  }
  return false;
}

// The supplier-type term of the systems and third-party charts: a list
// without the one type they chart matches nothing.
Value OnlyType(const std::vector<Value>& list, std::string_view type) {
  // With type "Systems", a list of "Teams" and "Systems" gives "Systems", while "Teams" alone
  // gives the filler text. The chart then comes out empty instead of showing a type the user did
  // not choose.
  return Value(HasText(list, type) ? std::string(type) : std::string("abcdefghijklmno"));
}

}  // namespace

namespace {

List SystemsStages(const a::FilterAnalysisWidget& req, RouteSet set) {
  M match = a::Match(a::Terms(req), a::MatchVariant::Raw);
  // The two sets read differently spelt inventory marks.
  match.Set("itameuc", Value(set == RouteSet::Analysis ? "ITAM" : "Itam"));
  // Without a chosen type, a supplier-type term that Match may have set is removed, and the
  // inventory mark with the remaining terms selects the records. With a choice, the term is
  // replaced by the one-type form.
  if (req.Suppliertype.empty()) {
    match.Unset("suppliertype");
  } else {
    match.Set("suppliertype", OnlyType(req.Suppliertype, "Systems"));
  }
  return Stages({Stage("$match", Value(match)),
                 Stage("$group", Value(M{{"_id", Value(M{{"supplierid", Value("$supplierid")},
                                                         {"categoryname_", Value("$categoryname_")},
                                                         {"systemexternalyn", Value("$systemexternalyn")}})}}))});
}

}  // namespace

Value SystemsPerBusiness(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, ProvidersPolicy(set, "get third party suppliers"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  const a::Rows r = f.KeptPipe(base, "RawOCIRTranche", SystemsStages(req, set));
  // The empty answer goes through the same function as a full one, so the page gets the same
  // structure whether or not the read had a cursor.
  auto shape = [](const List& rows) { return Value(a::SystemsSeries(rows)); };
  if (f.Read(r)) return f.NoCursor(shape(List::Make()));
  return f.Done(shape(r.rows));
}

namespace {

// The read of the distinct suppliers per category (by business, raw
// records) or per supplier country (by country, `_tpsbycountry`).
struct ThirdPartyRead {
  // Describes a complete read, so that the route and the preparation after a run issue the same
  // one. dim names the grouping field and is also the key under "_id" by which the widget set
  // counts its pairs.
  const char* collection;
  const char* dim;
  bool copy;  // the widget set: pairs counted here, not by the database
  List stages;
};
ThirdPartyRead ThirdPartyStages(a::FilterAnalysisWidget req, RouteSet set, bool byCountry) {
  M match;
  const char* dim = byCountry ? "suppliercountry" : "categoryname_";
  // The by-country collection holds its fields under "_id", the raw records at the top level. The
  // prefix lets the same group stages serve both.
  const std::string src = byCountry ? "$_id." : "$";
  if (byCountry) {
    std::vector<Value> types;
    // The chosen types are moved out before Match sees the request, so they reach the match only
    // through OnlyType. The request is taken by value, which leaves the caller's copy whole.
    std::swap(types, req.Suppliertype);
    match = a::Match(a::Terms(req), a::MatchVariant::Grouped);
    if (!types.empty()) match.Set("_id.suppliertype", OnlyType(types, "FMI_TPS"));
  } else {
    match = M{{"active", Value("Y")}, {"suppliertype", Value("FMI_TPS")}};
    const M lists = a::Match(a::Terms(req), a::MatchVariant::Report);
    // The request's terms are laid over the fixed ones, so a key present in both ends up with the
    // request's term.
    for (const std::string& key : lists.Keys()) match.Set(key, lists.Get(key));
  }
  const bool copy = set == RouteSet::Widget;
  List stages = Stages({Stage("$match", Value(match))});
  if (copy) {
    // One row per supplier and key, with Count the number of records behind it. A supplier with
    // five records in a category gives one row with Count 5, and ThirdParties adds 1 for it.
    stages.push_back(Value(Stage(
        "$group", Value(M{{"_id", Value(M{{"supplierid", Value(src + "supplierid")}, {dim, Value(src + dim)}})},
                          {"Count", Value(M{{"$sum", Value(1)}})}}))));
  } else {
    stages.push_back(Value(Stage(
        "$group", Value(M{{"_id", Value(M{{dim, Value(src + dim)}, {"supplierid", Value(src + "supplierid")}})},
                          {"tot", Value(M{{"$sum", Value(1)}})}}))));
    M second{{"_id", Value(std::string("$_id.") + dim)}};
    // The group before has already made each supplier unique within a key, so carrying its total
    // along does not split it. The size of the set is the number of distinct suppliers.
    second.Set("Count", Value(M{{"$addToSet", Value(M{{"supplierid", Value("$_id.supplierid")},
                                                      {"total", Value("$tot")}})}}));
    stages.push_back(Value(Stage("$group", Value(second))));
    // Only the by-country chart gets a Country field; by business, the name stands in "_id" alone.
    M project = byCountry ? M{{"Country", Value("$_id")}} : M::Make();
    project.Set("Count", Size("$Count"));
    project.Set("Value", Size("$Count"));
    stages.push_back(Value(Stage("$project", Value(project))));
  }
  stages.push_back(Value(Stage("$sort", Value(M{{"Count", Value(-1)}}))));
  return {byCountry ? "_tpsbycountry" : "RawOCIRTranche", dim, copy, stages};
}

Value ThirdParties(const BaseController& base, wendle::WebContext& k, RouteSet set, bool byCountry) {
  a::Frame f(base, k, ProvidersPolicy(set, "get third party suppliers"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  const ThirdPartyRead read = ThirdPartyStages(req, set, byCountry);
  const a::Rows r = f.KeptPipe(base, read.collection, read.stages);
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  // The analysis rows are already counted and go out unchanged. The widget's pairs are counted per
  // key here, and Ranked replaces the order in which the database sent them.
  if (!read.copy) return f.Done(Value(r.rows));
  std::map<std::string, double> counts;
  for (const Value& v : r.rows.items()) counts[v.ToMap().Get("_id").ToMap().GetString(read.dim)] += 1;
  return f.Done(Value(Ranked(counts)));
}

}  // namespace

Value TPSByBusiness(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return ThirdParties(base, k, set, false);
}

Value TPSByCountry(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return ThirdParties(base, k, set, true);
}

// ---- CEF products and one product's assessment ----

namespace {

// The detail's request: the three values a product row carries.
struct CefDetailRequest {
  std::string ProductFunction;
  std::string ReceiverCountry;
  std::string SubGroupid;
  NORVEX_RECORD(CefDetailRequest, "analysis.CefDetailRequest", NV_FIELD(ProductFunction),
                NV_FIELD(ReceiverCountry), NV_FIELD(SubGroupid))
};

// The six criteria the assessment table holds as text.
constexpr const char* kTextCriteria[] = {"customeraccounts",   "liabilities",
                                         "customerscounterparties", "retailfunctions",
                                         "nonretailfunctions", "alternativeproviders"};

// The "_id.functiontype" term: the products only, whatever the list asks.
Value ProductTerm(const std::vector<Value>& list) {
  // An empty list asks for "Product" as plain text, and a list of "Product" and another type gives
  // an "$in" with "Product" alone. A list without it gets a filler text, so that choice does not
  // widen to all products.
  if (list.empty()) return Value("Product");
  List kept = List::Make();
  for (const Value& v : list) {
    if (const std::string* s = v.AsString(); s && *s == "Product") kept.push_back(v);
  }
  if (kept.empty()) return Value("randomstringok");
  return Value(M{{"$in", Value(kept)}});
}

List ProductCefStages(a::FilterAnalysisWidget req, RouteSet set) {
  std::vector<Value> types;
  // Functiontype is emptied before Match for the same reason as the supplier types of
  // ThirdPartyStages: the term on "_id.functiontype" is to come from ProductTerm alone.
  std::swap(types, req.Functiontype);
  M match = a::Match(a::Terms(req), a::MatchVariant::Grouped);
  match.Set("_id.functiontype", ProductTerm(types));
  M id = M::Make();
  for (const char* field :
       {"productfunction", "receivercountry", "subgroupid", "cefcritical", "categoryname_"}) {
    id.Set(field, Value(std::string("$_id.") + field));
  }
  // The copy sorts on two of the four keys.
  M sort = M::Make();
  // The sequence of these calls is the sequence of the sort keys, so the category has to be set
  // before the product function and cefcritical last.
  if (set == RouteSet::Analysis) sort.Set("_id.categoryname_", Value(1));
  sort.Set("_id.productfunction", Value(1));
  sort.Set("_id.receivercountry", Value(1));
  if (set == RouteSet::Analysis) sort.Set("_id.cefcritical", Value(1));
  return Stages({Stage("$match", Value(match)), Stage("$group", Value(M{{"_id", Value(id)}})),
                 Stage("$sort", Value(sort))});
}

}  // namespace

Value GetProductNameCEF(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, ProvidersPolicy(set, "GetProductNameCEF"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  // The request is moved from here, so Check has to read its lists before this line and nothing
  // may use them after it.
  const a::Rows r = f.KeptPipe(base, "_productnamecef", ProductCefStages(std::move(req), set));
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}

Value GetProductNameCEFDetail(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, ProvidersPolicy(set, "GetProductNameCEFDetail"));
  if (!f) return {};
  CefDetailRequest req;
  f.Decode(k.GetPayload(req));
  // A subgroup id that parses to 0 is treated as missing and gets the same answer as an empty
  // country.
  const std::int64_t subgroup = a::ParseSubgroupId(req.SubGroupid);
  if (req.ReceiverCountry.empty() || subgroup == 0) {
    // Answered before any read; the action record keeps its failure.
    return a::ZeroFailure("receivercountry or subgroupid, cannot be null");
  }
  a::CefDetail d = a::CefAssessmentDetail(base, req.ReceiverCountry, subgroup);
  f.Read(d.read);
  M rec = d.record;
  if (set == RouteSet::Analysis) {
    // The analysis set sends these criteria as numbers with at most six decimals, so the text
    // "1250.5" becomes 1250.5; the widget set leaves them as stored. A criterion the record lacks
    // is not added, so the page can still tell it from a zero.
    for (const char* key : kTextCriteria) {
      if (rec.Has(key)) {
        rec.Set(key, Value(toolkit::ToFloat64(Value(rec.GetString(key)), 6, toolkit::RoundAuto)));
      }
    }
  }
  return f.Done(Value(rec));
}

// ---- after a run ----

int KeepDefaultProviderCharts(holdra::IConnection* conn) {
  // Runs the stage builders of the routes with an empty request, which is what a page without any
  // filter asks for. A stage added in a route instead of its builder would make the two reads
  // differ, and the rows kept here would no longer serve that route. The result adds up what the
  // single steps report; an answer already kept adds nothing.
  int made = 0;
  for (RouteSet set : {RouteSet::Analysis, RouteSet::Widget}) {
    for (bool byCountry : {true, false}) {
      const ThirdPartyRead read = ThirdPartyStages(a::FilterAnalysisWidget{}, set, byCountry);
      made += a::KeepPipeRows(conn, read.collection, read.stages);
    }
    made += a::KeepPipeRows(conn, "_productnamecef", ProductCefStages(a::FilterAnalysisWidget{}, set));
    made += a::KeepPipeRows(conn, "RawOCIRTranche", BuildingStages(a::FilterAnalysisWidget{}, set));
    made += a::KeepPipeRows(conn, "RawOCIRTranche", SystemsStages(a::FilterAnalysisWidget{}, set));
  }
  // The FTE per category and per supplier location (both sets read alike).
  for (bool byLocation : {false, true}) {
    // The route set changes only the frame's policy for these charts, not their stages, so two
    // reads cover four requests.
    made += a::KeepPipeRows(conn, "RawOCIRTranche", ScopedFteStages(a::FilterAnalysisWidget{}, byLocation));
  }
  // One answer for both sets (the same read and fold).
  made += KeepAnswerOfRows(conn, kCriticalRead, CriticalProviderStages(a::FilterAnalysisWidget{}),
                           kCriticalWhat, CriticalProviderLists);
  // The processes by GBS, likewise one answer for both sets: with no
  // supplier country chosen, per supplier country.
  const a::FilterAnalysisWidget none{};
  // The fold is handed nothing but rows, so the level is captured with it. It comes from the same
  // empty request as the stages, which gives the country level and keys that hold suppliercountry
  // and supplierlegalentity.
  made += KeepAnswerOfRows(conn, "RawOCIRTranche", ProcessByGbsStages(none), kGbsWhat,
                           [level = LevelOf(none)](const List& rows) { return ProcessByGbsAnswer(rows, level); });
  return made;
}

}  // namespace edition::routes
