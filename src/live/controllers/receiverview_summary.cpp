// The receiver view's intra-group summary: per country and legal entity of
// both sides, computed from the filtered "SummaryIntra" groups by the
// summary engine, or, without filters, the stored summaries as they stand.
#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/sort.h"
#include "edition/routes/prepared.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "live/helper/places.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/receiverview_request.h"
#include "live/widgets/summarytally.h"
#include "live/widgets/steps.h"
#include "toolkit/convert.h"
#include "toolkit/parallel.h"

namespace live::receiverview {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// FilterLandingPageIntraNew and FilterLandingPageExternal (which adds
// Suppliertype).
struct IntraRequest {
  // Flag names the side that ReceivingCountry and LegalEntity narrow. SideCondition uses these two
  // only when Flag is exactly "Receiver" or "Supplier".
  std::string ReceivingCountry, Flag, Suppliertype;
  // An empty list means the field was not chosen and adds no condition. Suppliername, Fmitype and
  // Classification enter the condition on the FMI route only.
  std::vector<Value> Business, LegalEntity, Parentprocessname, Processname, Productfunction,
      Suppliername, Fmitype, Classification;
  // Handed back unchanged in the answer. It is never part of the condition, so requests that
  // differ only in Index read the same documents.
  std::int64_t Index = 0;
  // A list held an operator document (it stays empty): the route refuses.
  bool refused = false;
};

// Decodes by position: req.values[i] belongs to spec.fields[i], so the numbers 0 to 11 below
// follow the order in which the fields are added to the spec. A field put in the middle shifts
// every later number; a new one belongs at the end, with its own line below.
toolkit::Error DecodeIntra(wendle::WebContext& k, IntraRequest& out) {
  // Built on the first call and shared by later ones, so nothing from a single request may go into
  // it.
  static const a::LookupSpec spec = [] {
    a::LookupSpec s;
    s.scalarLists = true;
    s.fields = {a::Text("ReceivingCountry", a::Rule::Ignored), a::List("Business", a::Rule::Ignored),
                a::List("LegalEntity", a::Rule::Ignored), a::List("Parentprocessname", a::Rule::Ignored),
                a::List("Processname", a::Rule::Ignored), a::List("Productfunction", a::Rule::Ignored),
                a::Text("Flag", a::Rule::Ignored)};
    // Index starts as a text field and then has its kind switched to a whole number. It is added
    // eighth, which is why it is read from position 7.
    a::LookupField index = a::Text("Index", a::Rule::Ignored);
    index.kind = a::FieldKind::Int;
    s.fields.push_back(index);
    s.fields.push_back(a::Text("Suppliertype", a::Rule::Ignored));
    for (const char* l : {"Suppliername", "Fmitype", "Classification"})
      s.fields.push_back(a::List(l, a::Rule::Ignored));
    return s;
  }();
  a::LookupRequest req;
  toolkit::Error e = a::DecodeLookupRequest(k, spec, req);
  out.refused = req.refused;
  // Without one value per field the positions below could reach past the end, so the record keeps
  // its defaults. The refused mark is copied before this check and so survives the early return.
  if (req.values.size() != spec.fields.size()) return e;
  // A value that is no list gives an empty vector, which the condition builder treats as nothing
  // chosen.
  auto list = [&](std::size_t i) {
    const List* l = req.values[i].AsList();
    return l ? l->items() : std::vector<Value>{};
  };
  out.ReceivingCountry = toolkit::ToString(req.values[0]);
  out.Business = list(1);
  out.LegalEntity = list(2);
  out.Parentprocessname = list(3);
  out.Processname = list(4);
  out.Productfunction = list(5);
  out.Flag = toolkit::ToString(req.values[6]);
  out.Index = toolkit::ToInt(req.values[7]);
  out.Suppliertype = toolkit::ToString(req.values[8]);
  out.Suppliername = list(9);
  out.Fmitype = list(10);
  out.Classification = list(11);
  return e;
}

// The rows are copied into maps because the comparison works on maps, and the list passed in stays
// as it was. std::sort is not stable, so rows that compare equal may come out in any order.
List SortedByCountry(const List& rows) {
  std::vector<M> v;
  for (const Value& r : rows.items()) v.push_back(r.ToMap());
  std::sort(v.begin(), v.end(), edition::ByTkm2);
  List out = List::Make();
  for (M& m : v) out.push_back(Value(std::move(m)));
  return out;
}

// What differs between the intra-group and the external summary.
struct SummaryRoute {
  const char* label;
  const char* source;
  // The collections answered when nothing narrows the request: the first becomes "Country" and the
  // second "Supplier", so their order matters.
  const char* stored[2];
  // The document field that takes the chosen legal entities when Flag is "Supplier". The external
  // summary keeps them under another field than the other two.
  const char* supplierLegalField;
  enum Kind { Intra, External, Fmi } kind;
};

// Declared ahead of SideSummaries, which uses it. KeepDefaultSummaryFMI calls it too, so the
// request path and the prepared answer build their conditions in the same way.
M SideCondition(const SummaryRoute& route, const IntraRequest& req);
// Both sides of the summary folded from the read rows.
Value ComputedSides(const SummaryRoute& route, const List& read);

// Runs the three summary routes: decode, then either answer the two stored collections or match,
// read and fold the source collection. An answer kept from an earlier read is tried before the
// source is read.
Value SideSummaries(const edition::BaseController& base, wendle::WebContext& k, const SummaryRoute& route) {
  a::Frame f(base, k, a::AnalysisPolicy(route.label));
  if (!f) return {};
  IntraRequest req;
  // A body that does not decode is not reported: the fields decoded so far count.
  (void)DecodeIntra(k, req);
  if (req.refused) return f.RefusedAnswer();
  // The FMI summary is always computed; the others answer the stored
  // summaries when nothing narrows them.
  const bool filtered = route.kind == SummaryRoute::Fmi || !req.ReceivingCountry.empty() ||
                        !req.LegalEntity.empty() || !req.Business.empty() ||
                        !req.Parentprocessname.empty() || !req.Processname.empty() ||
                        !req.Productfunction.empty();
  // Both stored reads must succeed. If the second fails, the first side is dropped as well and the
  // failure is noted on the frame, so half a summary is never answered.
  if (!filtered) {
    List sides[2];
    for (int i = 0; i < 2; ++i) {
      a::Rows r = a::Find(base, route.stored[i]);
      if (r.noCursor || r.err) {
        f.Fail(r.noCursor ? std::string(a::kNoCursor) : r.err.Text());
        return {};
      }
      sides[i] = SortedByCountry(r.rows);
    }
    return f.Done(Value(M{{"Country", Value(sides[0])}, {"Supplier", Value(sides[1])},
                          {"Index", Value(req.Index)}}));
  }
  // The stages serve both the search for a kept answer and the read itself, so the two cannot
  // differ in what they select.
  const List stages = a::Stages({a::Stage("$match", Value(SideCondition(route, req)))});
  // The two sides folded from the same read are the same until the records
  // change (the index is the request's own).
  auto answer = [&req](const M& sides) {
    // Adds this request's Index to sides that may come from an earlier request. The kept value
    // therefore must not hold an Index of its own.
    return Value(M{{"Country", sides.Get("Country")}, {"Supplier", sides.Get("Supplier")},
                   {"Index", Value(req.Index)}});
  };
  if (Value kept; f.KeptAnswerOf(base, route.source, stages, route.label, kept)) return f.Done(answer(kept.ToMap()));
  a::Rows r = a::Pipe(base, route.source, stages);
  // A read without a cursor is told apart from one that broke off: this case returns an empty
  // value, while the next one returns the frame's failed-read answer.
  if (r.noCursor) {
    f.Fail(std::string(a::kNoCursor));
    return {};
  }
  // A fetch that fails part-way gives no summary: its failure is answered.
  if (r.err) {
    config::StdLog(std::string("WARNING ") + route.label + ": 115. " + r.err.Text());
    f.Fail("115. " + r.err.Text());
    return f.FailedRead();
  }
  const Value sides = ComputedSides(route, r.rows);
  // Reached only after both failure checks, so sides folded from a broken read are never kept. The
  // sides are kept without the Index.
  f.KeepAnswer(sides, r);
  return f.Done(answer(sides.ToMap()));
}

}  // namespace

namespace {

M SideCondition(const SummaryRoute& route, const IntraRequest& req) {
  M cond = M::Make();
  // The supplier type is fixed to "IGS" for the intra-group route and taken from the request for
  // FMI, even when empty. The external route uses the request's type when there is one and
  // otherwise accepts "FMI_TPS" or "TPS".
  if (route.kind == SummaryRoute::Intra) {
    cond.Set("suppliertype", Value("IGS"));
  } else if (route.kind == SummaryRoute::Fmi) {
    cond.Set("suppliertype", Value(req.Suppliertype));
    cond.Set("FMI_Access_Type", a::InCondition({Value("Direct"), Value("Third Party")}));
    InIfAny(cond, "classification", req.Classification);
  } else if (!req.Suppliertype.empty()) {
    cond.Set("suppliertype", Value(req.Suppliertype));
  } else {
    cond.Set("suppliertype", a::InCondition({Value("FMI_TPS"), Value("TPS")}));
  }
  // For example, Flag "Supplier" with ReceivingCountry "FR" sets suppliercountry to "FR", although
  // the request field speaks of receiving. On the external route its legal entities then go under
  // legalcontractsignatory. With Flag "Receiver" the same request sets receivercountry and
  // receiverlegalentity.
  if (req.Flag == "Receiver" || req.Flag == "Supplier") {
    const bool rec = req.Flag == "Receiver";
    if (!req.ReceivingCountry.empty())
      cond.Set(rec ? "receivercountry" : "suppliercountry", Value(req.ReceivingCountry));
    InIfAny(cond, rec ? "receiverlegalentity" : route.supplierLegalField, req.LegalEntity);
  }
  InIfAny(cond, "categoryname_", req.Business);
  InIfAny(cond, "parentprocessname", req.Parentprocessname);
  // FMI is narrowed by supplier and category, the other two by process and product function.
  // Processname and Productfunction therefore have no effect on an FMI condition.
  if (route.kind == SummaryRoute::Fmi) {
    InIfAny(cond, "suppliername", req.Suppliername);
    InIfAny(cond, "FMI_CATEGORY_NAME", req.Fmitype);
  } else {
    InIfAny(cond, "processname", req.Processname);
    InIfAny(cond, "productfunction", req.Productfunction);
  }
  return cond;
}

// Depends only on the route and the rows read, not on the request. That lets one result serve many
// requests and lets KeepDefaultSummaryFMI fold its rows without a web context.
Value ComputedSides(const SummaryRoute& route, const List& read) {
  std::vector<M> rows;
  for (const Value& v : read.items()) rows.push_back(v.ToMap());
  const bool external = route.kind == SummaryRoute::External;
  const bool fmi = route.kind == SummaryRoute::Fmi;
  summary::SideSpec receiver = external ? summary::ExternalSpec(false) : summary::IntraSpec(fmi, false);
  summary::SideSpec supplier = external ? summary::ExternalSpec(true) : summary::IntraSpec(fmi, true);
  // Computed rows name the supplying side's legal entities with their country.
  supplier.legalJoined = true;
  // The two sides are tallied side by side.
  const summary::SideSpec* specs[2] = {&receiver, &supplier};
  List sides[2];
  // Part 0 fills the receiver side and part 1 the supplier side, each in its own slot, so it does
  // not matter which one finishes first.
  toolkit::RunPooledParts(2, [&](unsigned i) { sides[i] = summary::Tally(*specs[i], rows, false); });
  // The FMI rows stay in the order their countries were first read.
  if (!fmi) {
    for (List& side : sides) side = SortedByCountry(side);
  }
  return Value(M{{"Country", Value(sides[0])}, {"Supplier", Value(sides[1])}});
}

// Shared by the SummaryFMI route and KeepDefaultSummaryFMI, so both use the same source and label
// for the kept answer. The two stored names are empty and never read, because SideSummaries always
// treats this kind as filtered.
const SummaryRoute kSummaryFmiRoute{"get SummaryFMI", "SummaryFMI", {"", ""}, "supplierlegalentity",
                                    SummaryRoute::Fmi};

}  // namespace

// Prepares the FMI summary before it is asked for. With no country and no legal entity the Flag
// adds nothing to the condition, so Flag "Receiver" and Flag "Supplier" lead to the same stages
// and one answer serves both.
bool KeepDefaultSummaryFMI(holdra::IConnection* conn) {
  // What the dashboard asks first (both flags): the FMI suppliers, nothing chosen.
  IntraRequest req;
  req.Suppliertype = "FMI";
  const List stages = a::Stages({a::Stage("$match", Value(SideCondition(kSummaryFmiRoute, req)))});
  // The source, the stages and the label match what SideSummaries passes when it looks for a kept
  // answer. A change on one side alone would leave the prepared answer unfound.
  return edition::routes::KeepAnswerOfRows(conn, kSummaryFmiRoute.source, stages, kSummaryFmiRoute.label,
                                           [](const List& rows) { return ComputedSides(kSummaryFmiRoute, rows); });
}

Value SummaryReceiverIntraGroup(const edition::BaseController& base, wendle::WebContext& k) {
  static const SummaryRoute route{"get SummaryReceiverIntraGroup", "SummaryIntra",
                                  {"SummaryIntraReceiver", "SummaryIntraSupplier"},
                                  "supplierlegalentity", SummaryRoute::Intra};
  return SideSummaries(base, k, route);
}

// Unlike the intra-group route, a chosen legal entity on the supplier side is matched against the
// contract signatory.
Value ExternalSummaryReceiver(const edition::BaseController& base, wendle::WebContext& k) {
  static const SummaryRoute route{"get ExternalSummaryReceiver", "SummaryExternal",
                                  {"SummaryExternalReceiver", "SummaryExternalSupplier"},
                                  "legalcontractsignatory", SummaryRoute::External};
  return SideSummaries(base, k, route);
}

Value SummaryFMI(const edition::BaseController& base, wendle::WebContext& k) {
  return SideSummaries(base, k, kSummaryFmiRoute);
}

namespace {

// Takes the rows by value so a caller can move them in, then moves each map on into the list.
List SortedRows(std::vector<M> rows) {
  std::sort(rows.begin(), rows.end(), edition::ByTkm2);
  List out = List::Make();
  for (M& m : rows) out.push_back(Value(std::move(m)));
  return out;
}

}  // namespace

// Follows the same two paths as SideSummaries but always rebuilds its filtered answer from a fresh
// read. Its second side is "CountryLegal" rather than "Supplier", and it knows no Flag: country
// and legal entity always narrow the receiving side.
Value SummaryReceiverNew(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("get SummaryInEntity"));
  if (!f) return {};
  Fields req;
  // A body that does not decode is not reported: the fields decoded so far count.
  (void)DecodeFields(k, {"ReceivingCountry"},
                     {"Business", "LegalEntity", "Parentprocessname", "Processname", "Productfunction"}, {"Index"},
                     req);
  if (req.refused) return f.RefusedAnswer();
  const Value index(req.Int("Index"));
  const std::string country = req.Text("ReceivingCountry");
  // The fixed supplier type is not a choice of the request, so it does not count towards filtered.
  M cond{{"suppliertype", Value("Teams")}};
  bool filtered = !country.empty();
  if (!country.empty()) cond.Set("receivercountry", Value(country));
  // Each pair maps a request list to its document field. One non-empty list is enough to leave the
  // stored summaries and compute: a request with only Business set reads "SummaryInentity" with
  // suppliertype and categoryname_ as its conditions.
  for (const auto& [name, field] : {std::pair{"LegalEntity", "receiverlegalentity"},
                                    std::pair{"Business", "categoryname_"},
                                    std::pair{"Parentprocessname", "parentprocessname"},
                                    std::pair{"Productfunction", "productfunction"},
                                    std::pair{"Processname", "processname"}}) {
    const std::vector<Value> l = req.List(name);
    filtered = filtered || !l.empty();
    InIfAny(cond, field, l);
  }
  if (!filtered) {
    // The stored summaries, sorted by country.
    List sides[2];
    // The order decides the answer: the first collection becomes "Country", the second
    // "CountryLegal".
    const char* stored[2] = {"SummaryInentityCountry", "SummaryInentityLegal"};
    for (int i = 0; i < 2; ++i) {
      a::Rows r = a::Find(base, stored[i]);
      if (r.noCursor || r.err) {
        f.Fail(r.noCursor ? std::string(a::kNoCursor) : r.err.Text());
        return {};
      }
      sides[i] = SortedByCountry(r.rows);
    }
    return f.Done(Value(M{{"Country", Value(sides[0])}, {"CountryLegal", Value(sides[1])}, {"Index", index}}));
  }
  a::Rows r = a::Pipe(base, "SummaryInentity", a::Stages({a::Stage("$match", Value(cond))}));
  if (r.noCursor) {
    f.Fail(std::string(a::kNoCursor));
    return {};
  }
  if (r.err) {
    // A failed read gives no summary: its failure is answered.
    Warn("SummaryReceiverNew", "115. " + r.err.Text());
    f.Fail("115. " + r.err.Text());
    return f.FailedRead();
  }
  std::vector<M> rows;
  for (const Value& v : r.rows.items()) rows.push_back(v.ToMap());
  // One call yields both groupings from the same rows, so the two sides of the answer agree. Each
  // is then moved out and sorted separately.
  widgets::InentityRows out = widgets::InentitySummaryRows(rows);
  return f.Done(Value(M{{"Country", Value(SortedRows(std::move(out.countries)))},
                        {"CountryLegal", Value(SortedRows(std::move(out.legal)))},
                        {"Index", index}}));
}

}  // namespace live::receiverview
