// The breakdown charts of the OCIR analysis page: supplier countries and
// types, the headline figures, the process drill-down, supplier names, the
// detail chart labels, the four modals, the receiver category chart, the
// level-by-country donut and the category-by-product-function chart.
#include "edition/routes/breakdown.h"

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "edition/analysis/breakdown.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/validation.h"
#include "edition/helper/partskey.h"
#include "edition/helper/sort.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using a::Stage;
using a::Stages;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kRaw = "RawOCIRTranche";

Value EmptyList() { return Value(List::Make()); }

Value Sum1() { return Value(M{{"$sum", Value(1)}}); }

// The first set writes an action record; a copy writes none. Neither leaves
// the framework's request line on.
a::FramePolicy Policy(RouteSet set, std::string_view label) {
  return set == RouteSet::Widget ? a::AnalysisCopyPolicy(label) : a::AnalysisPolicy(label);
}

// Conditions of a filled record; lists holding an operator document and
// conditions the route will not send are refused before any read.
template <class R>
a::BreakdownConditions Conditions(a::Frame& f, const a::BreakdownTerms& terms, const R& req) {
  a::BreakdownConditions c = a::BuildBreakdown(terms, a::Fields(req));
  for (const a::ValueList* l : c.lists) {
    if (a::HasOperatorElement(*l)) f.Refuse(std::string(a::kOperatorElement));
  }
  if (!c.refused.empty()) f.Refuse(c.refused);
  return c;
}

const M* IdOf(const Value& row) {
  const M* m = row.AsMap();
  if (!m) return nullptr;
  const Value* id = m->Find("_id");
  return id ? id->AsMap() : nullptr;
}

std::string IdText(const Value& row, std::string_view key) {
  const M* id = IdOf(row);
  return id ? id->GetString(key) : std::string();
}

// {$match}, {$group: one row per pair member with its document count},
// {$sort: largest count first}: the copies' pipelines and the country chart's.
List PairStages(const M& match, Value member) {
  return Stages({Stage("$match", Value(match)),
                 Stage("$group", Value(M{{"_id", std::move(member)}, {"Count", Sum1()}})),
                 Stage("$sort", Value(M{{"Count", Value(-1)}}))});
}

// {$match}, {$group: the set of members per key}, {$project: the set's
// size as Count (and the extra fields)}, {$sort: largest first}: distinct
// members counted in the database.
List SetSizeStages(const M& match, Value key, Value member, M project) {
  project.Set("Count", Value(M{{"$size", Value("$Count")}}));
  return Stages({Stage("$match", Value(match)),
                 Stage("$group", Value(M{{"_id", std::move(key)},
                                         {"Count", Value(M{{"$addToSet", std::move(member)}})}})),
                 Stage("$project", Value(project)),
                 Stage("$sort", Value(M{{"Count", Value(-1)}}))});
}

// Rows folded into (name, count of rows) in the order each name first
// came, the way the country and category charts count their pairs.
struct PairCount {
  std::vector<std::string> order;
  std::unordered_map<std::string, std::int64_t> count;
  void Add(const std::string& name) {
    if (count[name]++ == 0) order.push_back(name);
  }
};

}  // namespace

// ---- supplier countries, supplier types, figures ----

Value SupplierCountries(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = Policy(set, "get supplier country");
  p.noCursor = a::NoCursorAnswer::EmptyShape;
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterSupplierBreakdown req;
  f.Decode(k.GetPayload(req));
  const a::BreakdownConditions c = Conditions(f, a::kSupplierCountriesTerms, req);
  a::Rows r = f.Pipe(base, kRaw,
                     PairStages(c.match, Value(M{{"parent", Value("$parentprocessname")},
                                                 {"suppliercountry", Value("$suppliercountry")}})));
  if (f.Read(r)) return f.NoCursor(EmptyList());
  PairCount pc;
  for (const Value& row : r.rows.items()) pc.Add(IdText(row, "suppliercountry"));
  List out = List::Make();
  for (const std::string& country : pc.order) {
    out.push_back(Value(M{{"_id", Value(country)}, {"Count", Value(pc.count[country])}}));
  }
  return f.Done(Value(out));
}

Value SupplierType(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = Policy(set, "get supplier type");
  p.noCursor = a::NoCursorAnswer::EmptyShape;
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterSupplierBreakdown req;
  f.Decode(k.GetPayload(req));
  const a::BreakdownConditions c = Conditions(f, a::kSupplierTypeTerms, req);
  a::Rows r = f.Pipe(base, kRaw,
                     Stages({Stage("$match", Value(c.match)),
                             Stage("$group", Value(M{{"_id", Value("$suppliertype")},
                                                     {"Count", Sum1()}})),
                             Stage("$sort", Value(M{{"Count", Value(-1)}}))}));
  if (f.Read(r)) return f.NoCursor(EmptyList());
  return f.Done(Value(r.rows));
}

Value Summary(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = a::AnalysisCopyPolicy("");
  p.decode = a::DecodePolicy::StopZeroEnvelope;
  (void)set;  // both sets answer alike and write no action record
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterSupplierBreakdown req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  const a::BreakdownConditions c = Conditions(f, a::kSummaryTerms, req);
  const a::Rows processes =
      f.Grouped(base, kRaw, c.filters, {{"$sum", Value(1), "Count"}}, {"parentprocessname"});
  const a::Rows suppliers =
      f.Grouped(base, kRaw, c.filters, {{"$sum", Value(1), "Count"}}, {"supplierlegalentity"});
  const a::Rows fte = f.Grouped(base, kRaw, c.filters, {{"$sum", Value("$servicefte"), "fte"}}, {""});
  // A query without a cursor or a fetch that fails part-way gives no
  // figures: the failure is answered as a body that does not decode is.
  for (const a::Rows* r : {&processes, &suppliers, &fte}) {
    if (!*r) return a::ZeroFailure(r->Failure(true));
  }
  M out = M::Make();
  out.Set("TotalTrx", Value(std::int64_t(processes.rows.size())));
  out.Set("NoOfSupplier", Value(std::int64_t(suppliers.rows.size())));
  if (!fte.rows.empty()) {
    out.Set("fte", fte.rows.items().front().ToMap().Get("fte"));
    out.Set("isError", Value(false));
  } else {
    out.Set("fte", Value(0));
    out.Set("isError", Value(true));
  }
  return Value(out);
}

// ---- the process drill-down ----

namespace {

struct Level {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> keys;  // group key -> field
  std::string_view sort;
  std::string_view first, second;  // the row key's parts ("" : the process key)
  std::string_view out1, out2;     // the answer fields they fill
};

const std::vector<Level>& Levels() {
  static const std::vector<Level> kLevels = {
      {"", {{"Parentprocessname", "$parentprocessname"}}, "_id.Parentprocessname", "", "", "", ""},
      {"bylevel2",
       {{"Parentprocessname", "$parentprocessname"}, {"Processname", "$processname"}},
       "_id.Parentprocessname", "", "", "", ""},
      {"bylevel3",
       {{"Parentprocessname", "$parentprocessname"},
        {"Processname", "$processname"},
        {"Servicedescription", "$servicedescription"}},
       "_id.Parentprocessname", "", "", "", ""},
      {"bylevel4", {{"Slaid", "$slaid"}, {"Sladescription", "$sladescription"}}, "_id.Slaid",
       "Slaid", "Sladescription", "Slaid", "Sladescription"},
      {"bylevel5", {{"Suppliercountry", "$suppliercountry"}, {"Buildingid", "$buildingname"}},
       "_id.Suppliercountry", "Suppliercountry", "Buildingid", "Suppliercountry", "Buildingid"},
      {"bylevel6", {{"Contractid", "$contractid"}, {"Contractdescription", "$contractdescription"}},
       "_id.Contractid", "Contractid", "Contractdescription", "Contractid", "ContractDesc"},
      {"bylevel7",
       {{"Hublocationcountry", "$hublocationcountry"}, {"Systemshublocation", "$systemshublocation"}},
       "_id.Hublocationcountry", "Hublocationcountry", "Systemshublocation", "Hublocation",
       "Systemhub"},
  };
  return kLevels;
}

// A level outside the table groups on supplier type and receiver country
// alone and sorts on the empty field name.
const Level& LevelOf(const std::string& name) {
  static const Level kOther{"?", {}, "", "", "", "", ""};
  for (const Level& l : Levels()) {
    if (l.name == name) return l;
  }
  return kOther;
}

constexpr const char* kTextFields[] = {"Parentprocess", "Processname", "Servicedesc",
                                       "Slaid",         "Sladescription", "Suppliercountry",
                                       "Buildingid",    "Contractid",  "ContractDesc",
                                       "Hublocation",   "Systemhub"};

// Present: the key is in the group with a value that is not null.
bool Present(const M& id, std::string_view key) {
  const Value* v = id.Find(key);
  return v && !v->IsNil();
}

// The process levels a group names, kept as a list (a text holding "~"
// stays one level).
std::vector<std::string> ProcessParts(const M& id) {
  const std::string p = id.GetString("Parentprocessname");
  if (Present(id, "Servicedescription")) {
    return {p, id.GetString("Processname"), id.GetString("Servicedescription")};
  }
  if (Present(id, "Processname")) return {p, id.GetString("Processname")};
  if (Present(id, "Parentprocessname")) return {p};
  return {};
}

// The drill-down answer: {"Count": the number of records, "Records"}.
Value CountedRecords(a::Frame& f, const List& records) {
  return f.DoneEnvelope(
      Value(M{{"Count", Value(std::int64_t(records.size()))}, {"Records", Value(records)}}));
}

// The envelope that ends a drill-down route with its failure: no data.
Value FailedEnvelope(a::Frame& f) {
  f.ri.Data = Value();
  return Value(f.ri);
}

}  // namespace

Value ProcessNameSupplierType(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = Policy(set, "get process name supplier type");
  p.decode = a::DecodePolicy::StopEnvelope;
  p.noCursor = a::NoCursorAnswer::Envelope;
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterProcessSupplierType req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  const a::BreakdownConditions c = Conditions(f, a::kProcessNameSupplierTypeTerms, req);
  const Level& level = LevelOf(req.LevelProcess);
  M key = M::Make();
  for (const auto& [name, field] : level.keys) key.Set(name, Value(field));
  key.Set("Suppliertype", Value("$suppliertype"));
  key.Set("Receivercountry", Value("$receivercountry"));
  a::Rows r = f.Pipe(base, kRaw,
                     Stages({Stage("$match", Value(c.match)),
                             Stage("$group", Value(M{{"_id", Value(key)}})),
                             Stage("$sort", Value(M{{std::string(level.sort), Value(1)}}))}));
  if (f.Read(r)) return f.NoCursor(Value());
  if (f.Failed()) return FailedEnvelope(f);

  // Groups per (row key, supplier type); row keys in first-met order, each
  // with its texts kept as a list.
  std::unordered_map<std::string, std::int64_t> groups;
  std::vector<std::pair<std::string, std::vector<std::string>>> keys;
  std::unordered_set<std::string> seen;
  const bool pair = !level.first.empty();
  for (const Value& row : r.rows.items()) {
    const M* id = IdOf(row);
    const M g = id ? *id : M::Make();
    const std::vector<std::string> parts =
        pair ? std::vector<std::string>{g.GetString(level.first), g.GetString(level.second)}
             : ProcessParts(g);
    std::string rowKey;
    for (const std::string& part : parts) edition::AppendKeyPart(rowKey, part);
    groups[edition::PartsKey({rowKey, g.GetString("Suppliertype")})]++;
    if (seen.insert(rowKey).second) keys.emplace_back(rowKey, parts);
  }
  List records = List::Make();
  for (const auto& [rowKey, parts] : keys) {
    M row = M::Make();
    for (const char* t : kTextFields) row.Set(t, Value(""));
    if (pair) {
      row.Set(level.out1, Value(parts[0]));
      row.Set(level.out2, Value(parts[1]));
    } else {
      const char* outs[] = {"Parentprocess", "Processname", "Servicedesc"};
      for (std::size_t i = 0; i < parts.size(); ++i) row.Set(outs[i], Value(parts[i]));
    }
    std::int64_t total = 0;
    for (const auto& [column, type] : {std::pair{"IGS", "IGS"}, std::pair{"TPS", "FMI_TPS"},
                                       std::pair{"Teams", "Teams"}, std::pair{"Systems", "Systems"}}) {
      const auto it = groups.find(edition::PartsKey({rowKey, type}));
      const std::int64_t n = it == groups.end() ? 0 : it->second;
      row.Set(column, Value(n));
      total += n;
    }
    row.Set("Total", Value(total));
    records.push_back(Value(row));
  }
  return CountedRecords(f, records);
}

Value SuppliernameSupplierType(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = Policy(set, "get supplier name supplier type");
  p.decode = a::DecodePolicy::StopEnvelope;
  p.noCursor = a::NoCursorAnswer::Envelope;
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterSupplierBreakdown req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  const a::BreakdownConditions c = Conditions(f, a::kSupplierCountriesTerms, req);
  a::Rows r = f.Pipe(
      base, kRaw,
      Stages({Stage("$match", Value(c.match)),
              Stage("$group", Value(M{{"_id", Value(M{{"Processname", Value("$suppliername")},
                                                     {"Suppliertype", Value("$suppliertype")}})},
                                      {"Count", Sum1()}})),
              Stage("$sort", Value(M{{"_id.Processname", Value(-1)}}))}));
  if (f.Read(r)) return f.NoCursor(Value());
  if (f.Failed()) return FailedEnvelope(f);

  // Tallies are set, not added to: a later row of the same name and type stands.
  std::map<std::string, std::map<std::string, std::int64_t>> tally;
  std::vector<std::string> names;
  for (const Value& row : r.rows.items()) {
    const std::string name = IdText(row, "Processname");
    const std::string type = IdText(row, "Suppliertype");
    const std::int64_t n = row.ToMap().GetInt("Count");
    for (const auto& [column, stored] : {std::pair{"IGS", "IGS"}, std::pair{"Teams", "Teams"},
                                         std::pair{"TPS", "FMI_TPS"}, std::pair{"Systems", "Systems"}}) {
      if (type == stored) tally[name][column] = n;
    }
    names.push_back(name);
  }
  DistinctArray(names);
  List records = List::Make();
  for (const std::string& name : names) {
    M row{{"Processname", Value(name)}};
    std::int64_t total = 0;
    for (const char* column : {"IGS", "TPS", "Teams", "Systems"}) {
      const std::int64_t n = tally[name][column];
      row.Set(column, Value(n));
      total += n;
    }
    row.Set("Total", Value(total));
    records.push_back(Value(row));
  }
  return CountedRecords(f, records);
}

// ---- detail chart ----

Value GetDetailChart(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = Policy(set, "get details chart");
  // The page's route answers an empty list without a cursor, the copy null.
  p.noCursor = set == RouteSet::Widget ? a::NoCursorAnswer::Null : a::NoCursorAnswer::EmptyShape;
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterDetailChart req;
  f.Decode(k.GetPayload(req));
  const a::BreakdownConditions c = Conditions(f, a::kDetailChartTerms, req);
  const std::string head = req.Productfunction.empty() ? "categoryname_" : "productfunction";
  a::Rows r = f.Pipe(base, kRaw,
                     Stages({Stage("$match", Value(c.match)),
                             Stage("$group", Value(M{{"_id", Value(M{{"Parentprocessname",
                                                                     Value("$parentprocessname")},
                                                                    {head, Value("$" + head)}})}}))}));
  if (f.Read(r)) return f.NoCursor(EmptyList());
  List out = List::Make();
  for (const Value& row : r.rows.items()) {
    const std::string label =
        a::ShortHead(IdText(row, head)) + " - " + IdText(row, "Parentprocessname");
    out.push_back(Value(M{{"_id", Value(M{{"Parentprocessname", Value(label)}})}}));
  }
  return f.Done(Value(out));
}

// ---- modals ----

namespace {

constexpr const char* kModalGroup[] = {
    "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "categoryname_",   "parentprocessname",   "processname",     "servicedescription",
    "slaid",           "doi",                 "contractid",      "productfunction"};

constexpr const char* kProcessTexts[] = {"receivercountry",     "receiverlegalentity",
                                         "suppliercountry",     "supplierlegalentity",
                                         "categoryname_",       "parentprocessname",
                                         "processname"};

// The page's modals report a missing cursor with the data layer's text, the
// copies say "109. ..."; a failed fetch is "115. " and the error in both.
void ModalFailures(a::FramePolicy& p, RouteSet set) {
  p.noCursor = a::NoCursorAnswer::Envelope;
  if (set == RouteSet::Analysis) p.noCursorDataText = true;
}

std::vector<std::string> GroupFields(std::initializer_list<const char*> names) {
  return std::vector<std::string>(names.begin(), names.end());
}

// Rows folded into groups by their texts, kept apart in the key (texts that
// only split differently are different groups); the seen-sets span all
// groups and key on the group and the counted value.
Value FoldModal(const List& rows, bool thirdLevel) {
  struct Group {
    M row;
    std::int64_t levelthree = 0, sla = 0, contract = 0;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> at;
  std::unordered_set<std::string> l3, slas, contracts;
  for (const Value& v : rows.items()) {
    const M* idp = IdOf(v);
    const M id = idp ? *idp : M::Make();
    std::string key;
    for (const char* t : kProcessTexts) edition::AppendKeyPart(key, id.GetString(t));
    const std::string service = id.GetString("servicedescription");
    const std::string product = id.GetString("productfunction");
    if (thirdLevel) edition::AppendKeyPart(key, service);
    edition::AppendKeyPart(key, product);
    auto [it, fresh] = at.emplace(key, groups.size());
    if (fresh) {
      Group g;
      g.row = M::Make();
      for (const char* t : kProcessTexts) g.row.Set(t, Value(id.GetString(t)));
      g.row.Set("productfunction", Value(product));
      if (thirdLevel) g.row.Set("servicedescription", Value(service));
      g.row.Set("doi", Value(id.GetString("doi") == "Y" ? "1" : "0"));
      groups.push_back(g);
    }
    Group& g = groups[it->second];
    if (!thirdLevel && l3.insert(edition::PartsKey({key, service})).second) ++g.levelthree;
    if (slas.insert(edition::PartsKey({key, a::TextOf(id.Get("slaid"))})).second) ++g.sla;
    if (contracts.insert(edition::PartsKey({key, a::TextOf(id.Get("contractid"))})).second) ++g.contract;
  }
  List out = List::Make();
  for (Group& g : groups) {
    if (!thirdLevel) g.row.Set("levelthree", Value(g.levelthree));
    g.row.Set("sla", Value(g.sla));
    g.row.Set("contract", Value(g.contract));
    out.push_back(Value(g.row));
  }
  const std::int64_t count = thirdLevel ? std::int64_t(rows.size()) : std::int64_t(out.size());
  return Value(M{{"Count", Value(count)}, {"Records", Value(out)}});
}

template <class R>
Value Modal(const BaseController& base, wendle::WebContext& k, RouteSet set,
            std::string_view label, a::DecodePolicy decode, const a::BreakdownTerms& terms,
            std::vector<std::string> group, int fold) {
  a::FramePolicy p = Policy(set, label);
  p.decode = decode;
  ModalFailures(p, set);
  a::Frame f(base, k, p);
  if (!f) return {};
  R req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  const a::BreakdownConditions c = Conditions(f, terms, req);
  a::Rows r = f.Grouped(base, kRaw, c.filters, {}, std::move(group));
  if (f.Read(r)) return f.NoCursor(Value());
  // The page's modals answer a read that failed part-way with its failure
  // and no rows (the copies keep the rows read beside the failure).
  if (set == RouteSet::Analysis && r.err) return FailedEnvelope(f);
  if (fold < 0) {
    return f.DoneEnvelope(
        Value(M{{"Count", Value(std::int64_t(r.rows.size()))}, {"Records", Value(r.rows)}}));
  }
  return f.DoneEnvelope(FoldModal(r.rows, fold == 1));
}

}  // namespace

Value ModalProcessName(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return Modal<a::FilterModalProcessName>(
      base, k, set, "get modal process name", a::DecodePolicy::StopZeroEnvelope,
      a::kModalProcessNameTerms, std::vector<std::string>(std::begin(kModalGroup), std::end(kModalGroup)), 0);
}

Value ModalThirdLevel(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return Modal<a::FilterModalThirdLevel>(
      base, k, set, "get modal third level",
      set == RouteSet::Widget ? a::DecodePolicy::Continue : a::DecodePolicy::StopEnvelope,
      a::kModalThirdLevelTerms, std::vector<std::string>(std::begin(kModalGroup), std::end(kModalGroup)), 1);
}

Value ModalSLA(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return Modal<a::FilterModalSLAContract>(
      base, k, set, "get modal sla",
      set == RouteSet::Widget ? a::DecodePolicy::Continue : a::DecodePolicy::StopEnvelope,
      a::kModalSLATerms,
      GroupFields({"slaid", "sladescription", "armslengthchargingstructure", "slabasisforrecharge",
                   "slaparentreference", "backtobackslareference"}),
      -1);
}

Value ModalContract(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return Modal<a::FilterModalSLAContract>(
      base, k, set, "get modal contract",
      set == RouteSet::Widget ? a::DecodePolicy::Continue : a::DecodePolicy::StopEnvelope,
      a::kModalContractTerms,
      GroupFields({"contractid", "legalcontractsignatory", "iscontractglobal",
                   "contractresolutioncritical", "contractresolutionlangproofed",
                   "contractmeetspra"}),
      -1);
}

// ---- receiver category, level by country, category by product function ----

Value ReceiverCategory(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = Policy(set, "get receiver category");
  p.noCursor = a::NoCursorAnswer::EmptyShape;
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterReceiverCategory req;
  f.Decode(k.GetPayload(req));
  const a::BreakdownConditions c = Conditions(f, a::kReceiverCategoryTerms, req);
  if (set == RouteSet::Analysis) {
    a::Rows r = f.Pipe(base, "MasterFilter",
                       SetSizeStages(c.match, Value("$categoryname_"),
                                     Value(M{{"parentprocessname", Value("$parentprocessname")},
                                             {"categoryname_", Value("$categoryname_")}}),
                                     M::Make()));
    if (f.Read(r)) return f.NoCursor(EmptyList());
    return f.Done(Value(r.rows));
  }
  // The copy counts its (parent process, category) pairs itself and answers
  // the first ten categories.
  a::Rows r = f.Pipe(base, "MasterFilter",
                     PairStages(c.match, Value(M{{"parent", Value("$parentprocessname")},
                                                 {"categoryname", Value("$categoryname_")}})));
  if (f.Read(r)) return f.NoCursor(EmptyList());
  PairCount pc;
  for (const Value& row : r.rows.items()) pc.Add(IdText(row, "categoryname"));
  List out = List::Make();
  for (const std::string& cat : pc.order) {
    if (out.size() >= 10) break;
    out.push_back(Value(M{{"_id", Value(cat)}, {"Count", Value(pc.count[cat])}}));
  }
  return f.Done(Value(out));
}

Value LevelByCountry(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  const bool copy = set == RouteSet::Widget;
  a::FramePolicy p = Policy(set, copy ? "get level 1 by country" : "get donut level 3 processes");
  p.noCursor = copy ? a::NoCursorAnswer::Null : a::NoCursorAnswer::EmptyShape;
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterLevelProcess req;
  f.Decode(k.GetPayload(req));
  const a::BreakdownConditions c = Conditions(f, a::kLevelProcessTerms, req);
  std::string dim = "suppliercountry";
  if (req.SupplierCountry.size() == 1) {
    dim = req.SupplierLegalEntity.size() == 1 ? "functionname" : "supplierlegalentity";
  }
  const Value member =
      Value(M{{dim, Value("$_id." + dim)}, {"parent", Value("$_id.parentprocessname")}});
  const char* coll = "_biggestsupplier_levelprocess";
  if (!copy) {
    a::Rows r = f.Pipe(base, coll, SetSizeStages(c.match, Value("$_id." + dim), member, M::Make()));
    if (f.Read(r)) return f.NoCursor(EmptyList());
    return f.Done(Value(r.rows));
  }
  a::Rows r = f.Pipe(base, coll, PairStages(c.match, member));
  if (f.Read(r)) return f.NoCursor(Value());
  // Names keyed by the stored value itself, so a missing dimension forms one
  // null entry and a value of another kind an entry of its own.
  PairCount pc;
  std::unordered_map<std::string, Value> shown;
  for (const Value& row : r.rows.items()) {
    const M* id = IdOf(row);
    const Value v = id ? id->Get(dim) : Value();
    const std::string key = v.AsString() ? "s" + *v.AsString() : "j" + toolkit::JsonString(v);
    shown.emplace(key, v);
    pc.Add(key);
  }
  List out = List::Make();
  for (const std::string& key : pc.order) {
    out.push_back(Value(M{{"_id", shown[key]}, {"Count", Value(pc.count[key])}}));
  }
  return f.Done(Value(out));
}

Value ReceiverCategoryProduct(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  const bool copy = set == RouteSet::Widget;
  a::FramePolicy p = Policy(set, "get receiver category product");
  p.noCursor = a::NoCursorAnswer::EmptyShape;
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterLevelProcess req;
  f.Decode(k.GetPayload(req));
  const a::BreakdownConditions c = Conditions(f, a::kLevelProcessTerms, req);
  const bool byProduct = !req.Categoryname.empty();
  const std::string key = byProduct ? "productfunction" : "categoryname_";
  const Value member = Value(M{{"parentprocessname", Value("$_id.parentprocessname")},
                               {key, Value("$_id." + key)}});
  const char* coll = "_biggestconsumer_levelprocess";
  if (!copy) {
    a::Rows r = f.Pipe(base, coll,
                       SetSizeStages(c.match, Value("$_id." + key), member,
                                     M{{"Country", Value("$_id")},
                                       {"Value", Value(M{{"$size", Value("$Count")}})}}));
    if (f.Read(r)) return f.NoCursor(EmptyList());
    return f.Done(Value(r.rows));
  }
  a::Rows r = f.Pipe(base, coll, PairStages(c.match, member));
  if (f.Read(r)) return f.NoCursor(EmptyList());
  // Product functions fold into families: the text before the first "-",
  // trimmed, when there is a "-".
  PairCount pc;
  for (const Value& row : r.rows.items()) {
    std::string name = IdText(row, key);
    if (byProduct && name.find('-') != std::string::npos) name = a::ShortHead(name);
    pc.Add(name);
  }
  std::vector<WorstValidatedStruct> ranked;
  for (const std::string& name : pc.order) {
    const double n = double(pc.count[name]);
    ranked.push_back(WorstValidatedStruct{name, n, n});
  }
  a::SortRanked(ranked, true);
  List out = List::Make();
  for (const WorstValidatedStruct& w : ranked) out.push_back(Value(w));
  return f.Done(Value(out));
}

}  // namespace edition::routes
