// The validation charts of the OCIR analysis page, grouped from the raw
// records on each request: the ranking with its window, the two bar
// pop-ups, the regional comparison and the percentage chart. They share
// the ranking rules of the live charts (status classes, rounding, order,
// dense rank, window clipping) in edition/analysis/validation.h; what the
// raw grouping, the filters and the windows are is this edition's own.
//
// Frame: a body that does not decode, a query without cursor and a failed
// fetch each end the route with its envelope, which the action log keeps.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "2016/controllers/ociranalysis.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/analysis/validation.h"
#include "edition/helper/calc.h"
#include "edition/helper/sort.h"
#include "toolkit/record.h"
#include "wendle/context.h"

namespace ed2016::ocir {

namespace a = edition::analysis;
using edition::WorstValidatedStruct;
using toolkit::List;
using toolkit::M;

namespace {

constexpr const char* kRaw = "RawOCIRTranche";

#define ED2016_RANKED_LISTS                                                                 \
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry,                \
      SupplierLegalEntity, LegalSignatory, Suppliertype, Categoryname, Pfpcritical,        \
      Cefcritical, Productfunction, Region, Functiontype
#define ED2016_RANKED_LIST_FIELDS                                                            \
  NV_FIELD(ReceiverCountry), NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),       \
      NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),       \
      NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),                  \
      NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(Functiontype)

// The ranking, comparison and percentage routes: the twelve lists and the
// measure.
struct FilterRanked {
  ED2016_RANKED_LISTS;
  std::string WorstType;
  NORVEX_RECORD(FilterRanked, "ed2016.FilterRanked", ED2016_RANKED_LIST_FIELDS,
                NV_FIELD(WorstType))
};
// The first pop-up adds the whole-catalogue switch and the owner list.
struct FilterPopUpNewBar {
  ED2016_RANKED_LISTS;
  std::string WorstType;
  std::string Global;
  std::vector<Value> Pfpprocessowner;
  NORVEX_RECORD(FilterPopUpNewBar, "ed2016.FilterPopUpNewBar", ED2016_RANKED_LIST_FIELDS,
                NV_FIELD(WorstType), NV_FIELD(Global), NV_FIELD(Pfpprocessowner))
};
// The second pop-up: one owner and the tab.
struct FilterPopUpNewBar2 {
  ED2016_RANKED_LISTS;
  std::string Owner;
  std::string WorstType;
  std::string FlagTab;
  std::string Global;
  NORVEX_RECORD(FilterPopUpNewBar2, "ed2016.FilterPopUpNewBar2", ED2016_RANKED_LIST_FIELDS,
                NV_FIELD(Owner), NV_FIELD(WorstType), NV_FIELD(FlagTab), NV_FIELD(Global))
};

a::FramePolicy Policy() {
  a::FramePolicy p;
  p.label = "get receiver worst ";
  p.noCursor = a::NoCursorAnswer::Envelope;
  p.decode = a::DecodePolicy::StopEnvelope;
  return p;
}

// The twelve lists of a request with their stored fields.
template <class R>
std::vector<a::ListTerm> Terms(const R& f) {
  return {{&f.ReceiverCountry, "receivercountry"},
          {&f.ReceiverLegalEntity, "receiverlegalentity"},
          {&f.SupplierCountry, "suppliercountry"},
          {&f.SupplierLegalEntity, "supplierlegalentity"},
          {&f.LegalSignatory, "legalcontractsignatory"},
          {&f.Suppliertype, "suppliertype"},
          {&f.Categoryname, "categoryname_"},
          {&f.Pfpcritical, "pfpcritical"},
          {&f.Cefcritical, "cefcritical"},
          {&f.Productfunction, "productfunction"},
          {&f.Region, "region"},
          {&f.Functiontype, "functiontype"}};
}

// Adds field $in the list when it holds values.
void In(M& m, const char* field, const std::vector<Value>& list) {
  if (!list.empty()) m.Set(field, a::InCondition(list));
}
// Adds field $in the list, or $nin the test countries when it is empty.
void InElseTest(M& m, const char* field, const std::vector<Value>& list) {
  if (!list.empty()) m.Set(field, a::InCondition(list));
  else m.Set(field, a::PlaceholderCondition());
}

// The match of the pop-ups and the charts that apply every list: active,
// the flags, the owners (when given), the product functions, the two
// country lists (test countries excluded when empty) and the rest.
template <class R>
void ListsMatch(M& m, const R& f, const std::vector<Value>* owners) {
  In(m, "pfpcritical", f.Pfpcritical);
  In(m, "cefcritical", f.Cefcritical);
  if (owners) In(m, "pfpprocessowner", *owners);
  In(m, "productfunction", f.Productfunction);
  InElseTest(m, "receivercountry", f.ReceiverCountry);
  In(m, "suppliertype", f.Suppliertype);
  InElseTest(m, "suppliercountry", f.SupplierCountry);
  In(m, "categoryname_", f.Categoryname);
  In(m, "receiverlegalentity", f.ReceiverLegalEntity);
  In(m, "supplierlegalentity", f.SupplierLegalEntity);
  In(m, "legalcontractsignatory", f.LegalSignatory);
  In(m, "region", f.Region);
  In(m, "functiontype", f.Functiontype);
}

// The whole-catalogue form: only the test countries are left out.
void GlobalMatch(M& m) {
  m.Set("receivercountry", a::PlaceholderCondition());
  m.Set("suppliercountry", a::PlaceholderCondition());
}

List GroupPipeline(const M& match, const std::vector<std::string>& keys) {
  M id = M::Make();
  for (const std::string& key : keys) id.Set(key, Value("$" + key));
  return a::Stages({a::Stage("$match", Value(match)), a::Stage("$group", Value(M{{"_id", Value(id)}}))});
}

// The selected country: the first receiver value when it is a text.
std::string Selected(const std::vector<Value>& countries) {
  if (countries.empty()) return {};
  const std::string* s = countries.front().AsString();
  return s ? *s : std::string();
}

// Groups per name: all of them, and the qualifying ones with the names in
// the order each first qualified.
struct Tally {
  std::map<std::string, double> all;
  std::map<std::string, double> qualifying;
  std::vector<std::string> order;

  void Add(const std::string& name, bool qualifies) {
    all[name] += 1;
    if (!qualifies) return;
    if (qualifying[name]++ == 0) order.push_back(name);
  }
  // The unrounded share of a name with groups; none without any.
  std::optional<double> Share(const std::string& name) const {
    auto t = all.find(name);
    if (t == all.end()) return std::nullopt;
    auto q = qualifying.find(name);
    return (q == qualifying.end() ? 0.0 : q->second) / t->second * 100;
  }
};

// Reads the groups of the pipeline, one row at a time; true when the route
// must answer (the envelope of the failure).
template <class Each>
bool ReadGroups(a::Frame& f, const Base& base, List stages, Each each) {
  a::Rows r = f.Stream(base.Ctx.Connection, kRaw, std::move(stages),
                       [&](const M& row) { each(row.Get("_id").ToMap()); });
  if (f.Read(r)) return true;
  return f.Failed();
}

Value Answer(a::Frame& f) { return f.NoCursor(Value()); }

a::StatusClass MeasureClass(const std::string& worstType) {
  return a::ExactClass(worstType);
}

}  // namespace

Value WorstValidated(const Base& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy());
  if (!f) return {};
  FilterRanked req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  f.Check(Terms(req));
  const std::string& type = req.WorstType;
  const bool categoryChosen = !req.Categoryname.empty();
  const std::string dimension = a::RankedField(type, categoryChosen);
  const bool byCountry = dimension == "receivercountry";

  M match{{"active", Value("Y")}};
  In(match, "pfpcritical", req.Pfpcritical);
  In(match, "cefcritical", req.Cefcritical);
  In(match, "productfunction", req.Productfunction);
  // The country dimension ranks every receiving country: the receiver
  // lists only place the window.
  if (byCountry) match.Set("receivercountry", a::PlaceholderCondition());
  else InElseTest(match, "receivercountry", req.ReceiverCountry);
  if (!byCountry) In(match, "receiverlegalentity", req.ReceiverLegalEntity);
  In(match, "suppliertype", req.Suppliertype);
  InElseTest(match, "suppliercountry", req.SupplierCountry);
  In(match, "categoryname_", req.Categoryname);
  In(match, "supplierlegalentity", req.SupplierLegalEntity);
  In(match, "legalcontractsignatory", req.LegalSignatory);
  In(match, "region", req.Region);
  In(match, "functiontype", req.Functiontype);

  const a::StatusClass measure = a::ChartClass(type);
  const bool shorten = a::Shortens(type, categoryChosen);
  Tally tally;
  if (ReadGroups(f, base, GroupPipeline(match, {"suppliertype", "psgid", "status", dimension}),
                 [&](const M& id) {
                   std::string key = id.GetString(dimension);
                   if (shorten) key = a::ShortenLabel(key, a::LabelRule::SecondPiece);
                   tally.Add(key, a::InClass(measure, id.GetString("status")));
                 })) {
    return Answer(f);
  }

  const bool descending = a::Descending(type);
  std::vector<WorstValidatedStruct> ranked;
  std::vector<double> shares;
  for (const std::string& name : tally.order) {
    const double share = *tally.Share(name);
    shares.push_back(share);
    ranked.push_back({name, edition::ToFixed(share, 2), tally.qualifying[name]});
  }
  const std::int64_t inc = a::Position(shares, tally.Share(Selected(req.ReceiverCountry)), descending);
  a::SortRanked(ranked, descending);
  const std::vector<std::int64_t> ranks = a::DenseRanks(ranked, descending);

  std::int64_t from = inc, to = 9;
  if (!a::IsBusinness(type) && !req.ReceiverCountry.empty()) {
    to = inc + 3;
    from = inc >= 5 ? inc - 6 : 0;
  }
  const a::Window w = a::ClipWindow(from, to, ranked.size());
  List out = List::Make();
  for (std::int64_t i = w.from; i <= w.to; ++i) {
    const WorstValidatedStruct& r = ranked[std::size_t(i)];
    out.push_back(Value(M{{"_id", Value(r.Country)},
                          {"Count", Value(r.Value)},
                          {"Value", Value(r.Count)},
                          {"Rank", Value(ranks[std::size_t(i)])}}));
  }
  return f.Done(Value(out));
}

Value PopUpNewBar(const Base& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy());
  if (!f) return {};
  FilterPopUpNewBar req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  std::vector<a::ListTerm> terms = Terms(req);
  terms.push_back({&req.Pfpprocessowner, "pfpprocessowner"});
  f.Check(terms);

  M match{{"active", Value("Y")}};
  if (req.Global == "Y") GlobalMatch(match);
  else ListsMatch(match, req, &req.Pfpprocessowner);

  // The target state of the chart's measure, whether the chart showed the
  // reached or the pending share.
  const a::StatusClass measure = a::ChartClass(req.WorstType);
  const bool shorten = a::Shortens(req.WorstType, !req.Categoryname.empty());
  std::map<std::string, double> reached, pending;
  if (ReadGroups(f, base,
                 GroupPipeline(match, {"suppliertype", "psgid", "status", "pfpprocessowner"}),
                 [&](const M& id) {
                   std::string owner = id.GetString("pfpprocessowner");
                   if (shorten) owner = a::ShortenLabel(owner, a::LabelRule::SecondPiece);
                   (a::Reached(measure, id.GetString("status")) ? reached : pending)[owner] += 1;
                 })) {
    return Answer(f);
  }
  auto side = [](const std::map<std::string, double>& counts) {
    std::vector<WorstValidatedStruct> rows;
    for (const auto& [owner, n] : counts) rows.push_back({owner, n, n});
    a::SortRanked(rows, true);
    List out = List::Make();
    for (const WorstValidatedStruct& r : rows) {
      out.push_back(Value(M{{"Country", Value(r.Country)}, {"Value", Value(r.Value)},
                            {"Count", Value(r.Count)}}));
    }
    return Value(out);
  };
  return f.Done(Value(M{{"tab1", side(reached)}, {"pending", side(pending)}}));
}

Value PopUpNewBar2(const Base& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy());
  if (!f) return {};
  FilterPopUpNewBar2 req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  f.Check(Terms(req));

  M match{{"active", Value("Y")}};
  if (std::optional<Value> status = a::FlagTabCondition(req.FlagTab)) match.Set("status", *status);
  if (!req.Owner.empty()) match.Set("pfpprocessowner", Value(req.Owner));
  if (req.Global == "Y") GlobalMatch(match);
  else ListsMatch(match, req, nullptr);

  List out = List::Make();
  if (ReadGroups(
          f, base,
          GroupPipeline(match, {"suppliertype", "psgid", "status", "processname", "pfpprocessowner"}),
          [&](const M& id) {
            out.push_back(Value(M{{"phpowner", Value(id.GetString("pfpprocessowner"))},
                                  {"processname", Value(id.GetString("processname"))},
                                  {"status", Value(id.GetString("status"))}}));
          })) {
    return Answer(f);
  }
  return f.Done(Value(out));
}

Value ComparisonRegion(const Base& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy());
  if (!f) return {};
  FilterRanked req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  f.Check(Terms(req));

  M match{{"active", Value("Y")}};
  InElseTest(match, "receivercountry", req.ReceiverCountry);
  InElseTest(match, "suppliercountry", req.SupplierCountry);
  In(match, "region", req.Region);
  In(match, "receiverlegalentity", req.ReceiverLegalEntity);
  In(match, "supplierlegalentity", req.SupplierLegalEntity);
  In(match, "legalcontractsignatory", req.LegalSignatory);
  In(match, "suppliertype", req.Suppliertype);
  In(match, "categoryname_", req.Categoryname);
  In(match, "pfpcritical", req.Pfpcritical);
  In(match, "cefcritical", req.Cefcritical);
  In(match, "productfunction", req.Productfunction);
  In(match, "functiontype", req.Functiontype);

  const a::StatusClass measure = MeasureClass(req.WorstType);
  const bool countries = !req.Region.empty() || !req.ReceiverCountry.empty();
  Tally regions, receivers;
  if (ReadGroups(f, base,
                 GroupPipeline(match, {"suppliertype", "psgid", "status", "region", "receivercountry"}),
                 [&](const M& id) {
                   const bool q = a::InClass(measure, id.GetString("status"));
                   regions.Add(id.GetString("region"), q);
                   // Countries are listed only when the request narrows by
                   // region or country.
                   receivers.Add(id.GetString("receivercountry"), q && countries);
                 })) {
    return Answer(f);
  }

  // The global figures of the last run, unfiltered.
  a::Rows g = a::Find(base, "GlobalComparison");
  if (f.Read(g) || f.Failed()) return Answer(f);
  const M global = g.rows.empty() ? M::Make() : g.rows.at(0).ToMap();
  const double all = global.GetFloat64("all");
  double selected = 0;
  if (req.WorstType == "validated") selected = global.GetFloat64("validated");
  if (req.WorstType == "enriched") selected = global.GetFloat64("enriched");

  List out = List::Make();
  // Without global figures (no run yet, or no group at all) the share is 0.
  out.push_back(Value(M{{"_id", Value("Global")},
                        {"Count", Value(all > 0 ? selected / all * 100 : 0.0)},
                        {"Value", Value(selected)},
                        {"Flag", Value("Global")}}));
  auto rows = [&](const Tally& t, const char* flag) {
    std::vector<WorstValidatedStruct> ranked;
    for (const std::string& name : t.order) ranked.push_back({name, *t.Share(name), t.qualifying.at(name)});
    a::SortRanked(ranked, true);
    for (const WorstValidatedStruct& r : ranked) {
      out.push_back(Value(M{{"_id", Value(r.Country)},
                            {"Count", Value(r.Value)},
                            {"Value", Value(r.Count)},
                            {"Flag", Value(flag)}}));
    }
  };
  rows(regions, "Region");
  rows(receivers, "Country");
  return f.Done(Value(out));
}

Value PercentValidated(const Base& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy());
  if (!f) return {};
  FilterRanked req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  f.Check(Terms(req));

  // The receiver list only places the window.
  M match{{"active", Value("Y")}, {"receivercountry", a::PlaceholderCondition()}};
  InElseTest(match, "suppliercountry", req.SupplierCountry);
  In(match, "pfpcritical", req.Pfpcritical);
  In(match, "cefcritical", req.Cefcritical);
  In(match, "productfunction", req.Productfunction);
  In(match, "suppliertype", req.Suppliertype);
  In(match, "categoryname_", req.Categoryname);
  In(match, "receiverlegalentity", req.ReceiverLegalEntity);
  In(match, "supplierlegalentity", req.SupplierLegalEntity);
  In(match, "legalcontractsignatory", req.LegalSignatory);
  In(match, "region", req.Region);
  In(match, "functiontype", req.Functiontype);

  const a::StatusClass measure = MeasureClass(req.WorstType);
  Tally tally;
  if (ReadGroups(f, base, GroupPipeline(match, {"receivercountry", "suppliertype", "psgid", "status"}),
                 [&](const M& id) {
                   tally.Add(id.GetString("receivercountry"), a::InClass(measure, id.GetString("status")));
                 })) {
    return Answer(f);
  }
  std::vector<WorstValidatedStruct> ranked;
  std::vector<double> shares;
  for (const std::string& name : tally.order) {
    const double share = *tally.Share(name);
    shares.push_back(share);
    ranked.push_back({name, share, 0});
  }
  const std::int64_t n = a::Position(shares, tally.Share(Selected(req.ReceiverCountry)), false);
  std::int64_t from = n, to = 1000;
  if (measure != a::StatusClass::None && !req.ReceiverCountry.empty()) {
    to = n + 9;
    from = n >= 10 ? n - 11 : 0;
  }
  a::SortRanked(ranked, false);
  const a::Window w = a::ClipWindow(from, to, ranked.size());
  List out = List::Make();
  for (std::int64_t i = w.from; i <= w.to; ++i) {
    const WorstValidatedStruct& r = ranked[std::size_t(i)];
    out.push_back(Value(M{{"_id", Value(r.Country)}, {"Count", Value(r.Value)}}));
  }
  return f.Done(Value(out));
}

}  // namespace ed2016::ocir
