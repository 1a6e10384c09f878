// The breakdown charts of the OCIR analysis page: supplier countries and
// types, the headline figures, the process drill-down, supplier names, the
// detail chart labels, the four modals, the receiver category chart, the
// level-by-country donut and the category-by-product-function chart.
#include "edition/routes/breakdown.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "edition/analysis/breakdown.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/validation.h"
#include "edition/helper/sort.h"
#include "edition/routes/prepared.h"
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
a::FramePolicy BreakdownPolicy(RouteSet set, std::string_view label) {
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
  a::FramePolicy p = BreakdownPolicy(set, "get supplier country");
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterSupplierBreakdown req;
  f.Decode(k.GetPayload(req));
  const a::BreakdownConditions c = Conditions(f, a::kSupplierCountriesTerms, req);
  const List stages = PairStages(c.match, Value(M{{"parent", Value("$parentprocessname")},
                                                   {"suppliercountry", Value("$suppliercountry")}}));
  // A pair per process and country: too many rows to keep, so the answer is.
  if (Value kept; f.KeptAnswerOf(base, kRaw, stages, "supplier countries", kept)) return f.Done(kept);
  a::Rows r = f.Pipe(base, kRaw, stages);
  if (f.Read(r)) return f.NoCursor(EmptyList());
  PairCount pc;
  for (const Value& row : r.rows.items()) pc.Add(IdText(row, "suppliercountry"));
  List out = List::Make();
  for (const std::string& country : pc.order) {
    out.push_back(Value(M{{"_id", Value(country)}, {"Count", Value(pc.count[country])}}));
  }
  f.KeepAnswer(Value(out), r);
  return f.Done(Value(out));
}

namespace {

List SupplierTypeStages(const M& match) {
  return Stages({Stage("$match", Value(match)),
                 Stage("$group", Value(M{{"_id", Value("$suppliertype")}, {"Count", Sum1()}})),
                 Stage("$sort", Value(M{{"Count", Value(-1)}}))});
}

// The summary's three figures; a read without rows of its sum answers 0.
Value SummaryFigures(const a::Rows& processes, const a::Rows& suppliers, const a::Rows& fte) {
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

// What the summary's answer is kept under: every condition it sends.
List SummaryKey(const a::BreakdownConditions& c) {
  List key = List::Make();
  key.push_back(Value(c.match));
  for (const holdra::Filter& w : c.filters) {
    key.push_back(Value(M{{"Field", Value(w.Field)}, {"Op", Value(w.Op)}, {"Value", w.Value}}));
  }
  return key;
}

List DetailChartStages(const M& match, const std::string& head) {
  return Stages({Stage("$match", Value(match)),
                 Stage("$group", Value(M{{"_id", Value(M{{"Parentprocessname", Value("$parentprocessname")},
                                                        {head, Value("$" + head)}})}}))});
}

}  // namespace

Value SupplierType(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = BreakdownPolicy(set, "get supplier type");
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterSupplierBreakdown req;
  f.Decode(k.GetPayload(req));
  const a::BreakdownConditions c = Conditions(f, a::kSupplierTypeTerms, req);
  a::Rows r = f.KeptPipe(base, kRaw, SupplierTypeStages(c.match));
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
  // The three counts depend only on the conditions: the answer made before
  // over the same records is kept, keyed by every condition sent.
  const List key = SummaryKey(c);
  if (Value kept; f.KeptAnswerOf(base, kRaw, key, "summary", kept)) return kept;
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
  const Value out = SummaryFigures(processes, suppliers, fte);
  f.KeepAnswer(out, fte);
  return out;
}

// ---- the process drill-down ----

namespace {

// The envelope that ends a drill-down route with its failure: no data.
Value FailedEnvelope(a::Frame& f) {
  f.ri.Data = Value();
  return Value(f.ri);
}

}  // namespace

Value ProcessNameSupplierType(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = BreakdownPolicy(set, "get process name supplier type");
  p.decode = a::DecodePolicy::StopEnvelope;
  p.noCursor = a::NoCursorAnswer::Envelope;
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterProcessSupplierType req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  const a::BreakdownConditions c = Conditions(f, a::kProcessNameSupplierTypeTerms, req);
  const List stages = a::ProcessTypeStages(c.match, req.LevelProcess);
  const std::string what = "process name supplier type " + req.LevelProcess;
  if (Value kept; f.KeptAnswerOf(base, kRaw, stages, what, kept)) return f.DoneEnvelope(kept);
  a::Rows r = f.Pipe(base, kRaw, stages);
  if (f.Read(r)) return f.NoCursor(Value());
  if (f.Failed()) return FailedEnvelope(f);
  const Value matrix = a::ProcessTypeMatrix(r.rows, req.LevelProcess, "FMI_TPS");
  f.KeepAnswer(matrix, r);
  return f.DoneEnvelope(matrix);
}

Value SuppliernameSupplierType(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = BreakdownPolicy(set, "get supplier name supplier type");
  p.decode = a::DecodePolicy::StopEnvelope;
  p.noCursor = a::NoCursorAnswer::Envelope;
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterSupplierBreakdown req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  const a::BreakdownConditions c = Conditions(f, a::kSupplierCountriesTerms, req);
  a::Rows r = f.KeptPipe(base, kRaw, a::SupplierNameStages(c.match));
  if (f.Read(r)) return f.NoCursor(Value());
  if (f.Failed()) return FailedEnvelope(f);
  return f.DoneEnvelope(a::SupplierNameMatrix(r.rows, "FMI_TPS"));
}

// ---- detail chart ----

Value GetDetailChart(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = BreakdownPolicy(set, "get details chart");
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterDetailChart req;
  f.Decode(k.GetPayload(req));
  const a::BreakdownConditions c = Conditions(f, a::kDetailChartTerms, req);
  const std::string head = req.Productfunction.empty() ? "categoryname_" : "productfunction";
  a::Rows r = f.KeptPipe(base, kRaw, DetailChartStages(c.match, head));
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

// The page's modals report a missing cursor with the data layer's text, the
// copies say "109. ..."; a failed fetch is "115. " and the error in both.
void ModalFailures(a::FramePolicy& p, RouteSet set) {
  p.noCursor = a::NoCursorAnswer::Envelope;
  if (set == RouteSet::Analysis) p.noCursorDataText = true;
}

template <class R>
Value Modal(const BaseController& base, wendle::WebContext& k, RouteSet set,
            std::string_view label, a::DecodePolicy decode, const a::BreakdownTerms& terms,
            std::vector<std::string> group, int fold, const std::vector<std::string>* names = nullptr) {
  a::FramePolicy p = BreakdownPolicy(set, label);
  p.decode = decode;
  ModalFailures(p, set);
  a::Frame f(base, k, p);
  if (!f) return {};
  R req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  const a::BreakdownConditions c = Conditions(f, terms, req);
  if (fold == 1) {
    // The third level reads the matching records rather than their groups,
    // which would be nearly as many (as the 2016 copy does): each group's
    // texts reach the fold as its grouped row's would, and the groups are
    // counted without being held.
    a::ModalRecordFold records(/*thirdLevel=*/true, /*joinedKeys=*/false);
    const a::Rows r =
        f.MatchingEach(base, kRaw, c.filters, [&](const M& record) { records.Add(record); });
    if (f.Read(r)) return f.NoCursor(Value());
    if (r.err) return FailedEnvelope(f);
    const toolkit::Outcome<std::int64_t> groups = records.Groups();
    if (groups.err) {
      f.Fail(groups.err.Text());
      return FailedEnvelope(f);
    }
    return f.DoneStreamedRecords(k, groups.value, a::RecordsAsWritten(records.TakeFold()));
  }
  // The rows are folded (or kept) as they come and the records streamed.
  a::ModalFold folded(false, /*joinedKeys=*/false);
  std::vector<M> kept;
  auto each = [&](const M& row) {
    if (fold < 0) {
      kept.push_back(row);
    } else {
      folded.Add(Value(row));
    }
  };
  a::Rows r = names ? f.GroupedEachNamed(base, kRaw, c.filters, group, *names, each)
                    : f.GroupedEach(base, kRaw, c.filters, {}, std::move(group), each);
  if (f.Read(r)) return f.NoCursor(Value());
  // A read that failed part-way is answered as its failure, no rows (the
  // Done forms below would answer it too).
  if (r.err) return FailedEnvelope(f);
  if (fold < 0) {
    const auto count = std::int64_t(kept.size());
    return f.DoneStreamedRecords(k, count, std::move(kept));
  }
  // The records are made one at a time as the answer is written.
  const std::int64_t count = folded.Count();
  return f.DoneStreamedRecords(k, count, a::RecordsAsWritten(std::move(folded)));
}

}  // namespace

Value ModalProcessName(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return Modal<a::FilterModalProcessName>(
      base, k, set, "get modal process name", a::DecodePolicy::StopZeroEnvelope,
      a::kModalProcessNameTerms, a::ModalProcessGroup(), 0);
}

Value ModalThirdLevel(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return Modal<a::FilterModalThirdLevel>(
      base, k, set, "get modal third level",
      set == RouteSet::Widget ? a::DecodePolicy::Continue : a::DecodePolicy::StopEnvelope,
      a::kModalThirdLevelTerms, a::ModalProcessGroup(), 1);
}

Value ModalSLA(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return Modal<a::FilterModalSLAContract>(
      base, k, set, "get modal sla",
      set == RouteSet::Widget ? a::DecodePolicy::Continue : a::DecodePolicy::StopEnvelope,
      a::kModalSLATerms, a::ModalSLAFields(), -1, &a::ModalSLAGroup());
}

Value ModalContract(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return Modal<a::FilterModalSLAContract>(
      base, k, set, "get modal contract",
      set == RouteSet::Widget ? a::DecodePolicy::Continue : a::DecodePolicy::StopEnvelope,
      a::kModalContractTerms, a::ModalContractGroup(), -1);
}

// ---- receiver category, level by country, category by product function ----

namespace {

// The receiver category chart's read: distinct (process, category) pairs
// counted in the database, or the copy's pairs counted in the route.
List ReceiverCategoryStages(const M& match, RouteSet set) {
  if (set == RouteSet::Analysis) {
    return SetSizeStages(match, Value("$categoryname_"),
                         Value(M{{"parentprocessname", Value("$parentprocessname")},
                                 {"categoryname_", Value("$categoryname_")}}),
                         M::Make());
  }
  return PairStages(match, Value(M{{"parent", Value("$parentprocessname")},
                                   {"categoryname", Value("$categoryname_")}}));
}

// The level chart's dimension: supplier countries, or within one country its
// legal entities, or within one entity its functions.
std::string LevelDimension(const a::FilterLevelProcess& req) {
  if (req.SupplierCountry.size() != 1) return "suppliercountry";
  return req.SupplierLegalEntity.size() == 1 ? "functionname" : "supplierlegalentity";
}

constexpr const char* kLevelRead = "_biggestsupplier_levelprocess";

List LevelStages(const M& match, const std::string& dim, RouteSet set) {
  const Value member =
      Value(M{{dim, Value("$_id." + dim)}, {"parent", Value("$_id.parentprocessname")}});
  if (set == RouteSet::Analysis) return SetSizeStages(match, Value("$_id." + dim), member, M::Make());
  return PairStages(match, member);
}

// The copy's answer of the level chart's pair rows: the pairs per value of
// dim, named by the stored value itself, so a missing dimension forms one
// null entry and a value of another kind an entry of its own.
constexpr std::string_view kLevelPairs = "level pairs";
Value LevelPairCounts(const List& rows, const std::string& dim) {
  PairCount pc;
  std::unordered_map<std::string, Value> shown;
  for (const Value& row : rows.items()) {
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
  return Value(out);
}

}  // namespace

int KeepDefaultBreakdowns(holdra::IConnection* conn) {
  // What both pages ask first: every list and text empty.
  const M categoryMatch = a::BuildBreakdown(a::kReceiverCategoryTerms, a::Fields(a::FilterReceiverCategory{})).match;
  const a::FilterLevelProcess none;
  const M levelMatch = a::BuildBreakdown(a::kLevelProcessTerms, a::Fields(none)).match;
  int made = 0;
  const std::string levelDim = LevelDimension(none);
  for (RouteSet set : {RouteSet::Analysis, RouteSet::Widget}) {
    made += a::KeepPipeRows(conn, "MasterFilter", ReceiverCategoryStages(categoryMatch, set));
  }
  made += a::KeepPipeRows(conn, kLevelRead, LevelStages(levelMatch, levelDim, RouteSet::Analysis));
  made += KeepAnswerOfRows(conn, kLevelRead, LevelStages(levelMatch, levelDim, RouteSet::Widget), kLevelPairs,
                           [&levelDim](const List& rows) { return LevelPairCounts(rows, levelDim); });
  // The supplier types, the detail chart's labels and the process matrix
  // (one read for both sets each).
  made += a::KeepPipeRows(conn, kRaw,
                          SupplierTypeStages(a::BuildBreakdown(a::kSupplierTypeTerms,
                                                               a::Fields(a::FilterSupplierBreakdown{})).match));
  made += a::KeepPipeRows(conn, kRaw,
                          DetailChartStages(a::BuildBreakdown(a::kDetailChartTerms,
                                                              a::Fields(a::FilterDetailChart{})).match,
                                            "categoryname_"));
  const List matrixStages = a::ProcessTypeStages(
      a::BuildBreakdown(a::kProcessNameSupplierTypeTerms, a::Fields(a::FilterProcessSupplierType{})).match, "");
  made += KeepAnswerOfRows(conn, kRaw, matrixStages, "process name supplier type ",
                           [](const List& rows) { return a::ProcessTypeMatrix(rows, "", "FMI_TPS"); });
  return made;
}

bool KeepDefaultSummary(const BaseController& base) {
  // The figures' first ask: nothing chosen.
  const a::BreakdownConditions c = a::BuildBreakdown(a::kSummaryTerms, a::Fields(a::FilterSupplierBreakdown{}));
  if (!base.Ctx.Connection) return false;
  const a::KeptRead kept = a::KeptFor(base.Ctx.Connection.get(), kRaw, a::KeptKey("summary", Value(SummaryKey(c))));
  a::KeptReading reading;  // an ask meeting these reads waits for them
  if (!a::KeptAnswers::Shared().Claim(kept, reading)) return false;
  const a::Rows processes = a::Grouped(base, kRaw, c.filters, {{"$sum", Value(1), "Count"}}, {"parentprocessname"});
  const a::Rows suppliers = a::Grouped(base, kRaw, c.filters, {{"$sum", Value(1), "Count"}}, {"supplierlegalentity"});
  const a::Rows fte = a::Grouped(base, kRaw, c.filters, {{"$sum", Value("$servicefte"), "fte"}}, {""});
  if (!processes || !suppliers || !fte) return false;
  a::KeptAnswers::Shared().Keep(kept, SummaryFigures(processes, suppliers, fte));
  return a::KeptAnswers::Shared().Has(kept);
}

Value ReceiverCategory(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::FramePolicy p = BreakdownPolicy(set, "get receiver category");
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterReceiverCategory req;
  f.Decode(k.GetPayload(req));
  const a::BreakdownConditions c = Conditions(f, a::kReceiverCategoryTerms, req);
  a::Rows r = f.KeptPipe(base, "MasterFilter", ReceiverCategoryStages(c.match, set));
  if (f.Read(r)) return f.NoCursor(EmptyList());
  if (set == RouteSet::Analysis) return f.Done(Value(r.rows));
  // The copy counts its (parent process, category) pairs itself and answers
  // the first ten categories.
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
  a::FramePolicy p = BreakdownPolicy(set, copy ? "get level 1 by country" : "get donut level 3 processes");
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterLevelProcess req;
  f.Decode(k.GetPayload(req));
  const a::BreakdownConditions c = Conditions(f, a::kLevelProcessTerms, req);
  const std::string dim = LevelDimension(req);
  const List stages = LevelStages(c.match, dim, set);
  if (!copy) {
    a::Rows r = f.KeptPipe(base, kLevelRead, stages);
    if (f.Read(r)) return f.NoCursor(EmptyList());
    return f.Done(Value(r.rows));
  }
  // A pair per process and value: too many rows to keep, so the answer is.
  if (Value kept; f.KeptAnswerOf(base, kLevelRead, stages, kLevelPairs, kept)) return f.Done(kept);
  a::Rows r = f.Pipe(base, kLevelRead, stages);
  if (f.Read(r)) return f.NoCursor(Value());
  const Value out = LevelPairCounts(r.rows, dim);
  f.KeepAnswer(out, r);
  return f.Done(out);
}

Value ReceiverCategoryProduct(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  const bool copy = set == RouteSet::Widget;
  a::FramePolicy p = BreakdownPolicy(set, "get receiver category product");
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
    a::Rows r = f.KeptPipe(base, coll,
                           SetSizeStages(c.match, Value("$_id." + key), member,
                                         M{{"Country", Value("$_id")},
                                           {"Value", Value(M{{"$size", Value("$Count")}})}}));
    if (f.Read(r)) return f.NoCursor(EmptyList());
    return f.Done(Value(r.rows));
  }
  a::Rows r = f.KeptPipe(base, coll, PairStages(c.match, member));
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
