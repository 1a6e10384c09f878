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
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/ociranalysis.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/analysis/terms.h"
#include "2016/analysis/terms.h"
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

constexpr const char* kValidationRaw = "RawOCIRTranche";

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

using a::EmptyListRule;
constexpr EmptyListRule kTest = EmptyListRule::TestCountries;

// The terms of the validation charts: the standard terms of the analysis
// page (a list restricts its key when it holds values; the two country
// lists leave the test countries out when empty), with these departures.
//
// The receiver list only places a window: every receiving country but the
// test countries is ranked.
const a::AnalysisTerms& EveryReceiverTerms() {
  static const a::AnalysisTerms t = WithTerms(WithoutTerm(StandardAnalysisTerms(), "ReceiverCountry"),
                                              {{"", "receivercountry", kTest}});
  return t;
}
// The ranking's country dimension: no receiver list at all.
const a::AnalysisTerms& RankingTerms(bool countryDimension) {
  static const a::AnalysisTerms byCountry = WithoutTerm(EveryReceiverTerms(), "ReceiverLegalEntity");
  return countryDimension ? byCountry : StandardAnalysisTerms();
}
// The first pop-up also narrows by its owner list.
const a::AnalysisTerms& PopUpTerms(bool owners) {
  static const a::AnalysisTerms withOwners =
      WithTerms(StandardAnalysisTerms(), {{"Pfpprocessowner", "pfpprocessowner"}});
  return owners ? withOwners : StandardAnalysisTerms();
}
// The whole catalogue but the test countries (the pop-ups' "Global" "Y").
const a::AnalysisTerms& GlobalTerms() {
  static const a::AnalysisTerms t{{{"", "receivercountry", kTest}, {"", "suppliercountry", kTest}}};
  return t;
}

// The match of the terms over the request; a request whose lists hold
// anything but plain values is refused before the database sees it.
template <class R>
M Match(a::Frame& f, const R& req, const a::AnalysisTerms& terms) {
  const Value record(req);
  if (!a::AnalysisTermsPlain(record, terms)) f.Refuse(std::string(a::kNonScalarTerm));
  return a::AnalysisMatchTerms(record, terms);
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

// Reads the groups of the pipeline, one row at a time; true when the read
// failed and the route must answer (the envelope of the failure).
template <class Each>
bool ReadGroups(a::Frame& f, const Base& base, List stages, Each each) {
  a::Rows r = f.Stream(base.Ctx.Connection, kValidationRaw, std::move(stages),
                       [&](const M& row) { each(row.Get("_id").ToMap()); });
  if (f.Read(r)) return true;
  return bool(r.err);
}

Value Answer(a::Frame& f) { return f.NoCursor(Value()); }

// The frame of the grids: a body that does not decode is noted and the
// route goes on (success overwrites the note); a failed read ends it with
// the envelope.
a::FramePolicy GridPolicy(std::string_view label, bool logged) {
  a::FramePolicy p;
  p.label = label;
  p.logged = logged;
  p.noCursor = a::NoCursorAnswer::Envelope;
  p.decode = a::DecodePolicy::Continue;
  return p;
}

// The grids' success: the data in the envelope, whatever the decoder noted.
Value GridDone(a::Frame& f, Value data) {
  f.ri.IsError = false;
  f.ri.Message = "Get Data Success";
  f.ri.Data = data;
  return data;
}

a::StatusClass MeasureClass(const std::string& worstType) {
  return a::ExactClass(worstType);
}

}  // namespace

Value WorstValidated(const Base& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy());
  if (!f) return {};
  FilterRanked req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  const std::string& type = req.WorstType;
  const bool categoryChosen = !req.Categoryname.empty();
  const std::string dimension = a::RankedField(type, categoryChosen);
  const M match = Match(f, req, RankingTerms(dimension == "receivercountry"));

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
  const M match = Match(f, req, req.Global == "Y" ? GlobalTerms() : PopUpTerms(true));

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
  M match = Match(f, req, req.Global == "Y" ? GlobalTerms() : PopUpTerms(false));
  // The tab's statuses and the owner stay with the whole catalogue too.
  if (std::optional<Value> status = a::FlagTabCondition(req.FlagTab)) match.Set("status", *status);
  if (!req.Owner.empty()) match.Set("pfpprocessowner", Value(req.Owner));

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
  const M match = Match(f, req, StandardAnalysisTerms());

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
  if (f.Read(g) || g.err) return Answer(f);
  const M global = g.rows.empty() ? M::Make() : g.rows.at(0).ToMap();
  const double all = global.GetFloat64("all");
  double selected = 0;
  if (req.WorstType == "validated") selected = global.GetFloat64("validated");
  if (req.WorstType == "enriched") selected = global.GetFloat64("enriched");

  List out = List::Make();
  // Without global figures (no run yet, or no group at all) the share is 0.
  out.push_back(a::GlobalComparisonBar(all, selected));
  auto rows = [&](const Tally& t, const char* flag) {
    std::vector<WorstValidatedStruct> ranked;
    for (const std::string& name : t.order) ranked.push_back({name, *t.Share(name), t.qualifying.at(name)});
    a::AppendComparisonBars(out, std::move(ranked), flag);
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
  const M match = Match(f, req, EveryReceiverTerms());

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

Value DGMappingTeam(const Base& base, wendle::WebContext& k) {
  a::Frame f(base, k, GridPolicy("get receiver worst ", true));
  if (!f) return {};
  FilterRanked req;
  f.Decode(k.GetPayload(req));
  const std::string& type = req.WorstType;
  const bool categoryChosen = !req.Categoryname.empty();
  const std::string dimension = a::RankedField(type, categoryChosen);
  // The country dimension ranks every receiving country but the test ones.
  const M match = Match(f, req, dimension == "receivercountry" ? EveryReceiverTerms() : StandardAnalysisTerms());

  const a::StatusClass measure = a::ChartClass(type);
  const bool shorten = a::Shortens(type, categoryChosen);
  Tally tally;
  if (ReadGroups(f, base, GroupPipeline(match, {"suppliertype", "psgid", "status", dimension}),
                 [&](const M& id) {
                   std::string key = id.GetString(dimension);
                   if (shorten) key = a::ShortenLabel(key, a::LabelRule::BeforeFirstDash);
                   tally.Add(key, a::InClass(measure, id.GetString("status")));
                 })) {
    return Answer(f);
  }
  std::vector<WorstValidatedStruct> ranked;
  for (const std::string& name : tally.order) {
    ranked.push_back({name, edition::ToFixed(*tally.Share(name), 2), tally.qualifying[name]});
  }
  a::SortRanked(ranked, true);
  // The rank counter starts at 0 beside a previous value of 0: a share
  // that rounds to 0.00 at the top keeps rank 0.
  std::int64_t rank = 0;
  double previous = 0;
  List out = List::Make();
  for (const WorstValidatedStruct& r : ranked) {
    if (r.Value != previous) ++rank;
    previous = r.Value;
    out.push_back(Value(M{{"Country", Value(r.Country)},
                          {"Count", Value(r.Value)},
                          {"Value", Value(r.Count)},
                          {"Rank", Value(rank)}}));
  }
  return GridDone(f, Value(out));
}

Value DGValidatedCountry(const Base& base, wendle::WebContext& k) {
  a::Frame f(base, k, GridPolicy("get Validated Business by Country Datagrid ", true));
  if (!f) return {};
  FilterRanked req;
  f.Decode(k.GetPayload(req));
  const M match = Match(f, req, StandardAnalysisTerms());
  const a::StatusClass view = a::GridClass(req.WorstType);
  std::map<std::string, std::pair<double, double>> cells;  // key -> (counting, all)
  std::vector<std::string> categories, columns;
  std::set<std::string> seenCategory, seenColumn;
  if (ReadGroups(f, base,
                 GroupPipeline(match, {"categoryname_", "receivercountry", "status", "psgid", "suppliertype"}),
                 [&](const M& id) {
                   const std::string category = id.GetString("categoryname_");
                   const std::string column = a::CategoryKey(id.GetString("receivercountry"), true);
                   auto& cell = cells[category + "@@@" + column];
                   cell.second += 1;
                   if (!a::InClass(view, id.GetString("status"))) return;
                   cell.first += 1;
                   if (seenCategory.insert(category).second) categories.push_back(category);
                   if (seenColumn.insert(column).second) columns.push_back(column);
                 })) {
    return Answer(f);
  }
  // Rows and columns in the order first met.
  List rows = List::Make();
  for (const std::string& category : categories) {
    M row{{"categoryname_", Value(category)}};
    for (const std::string& column : columns) {
      auto it = cells.find(category + "@@@" + column);
      const double share = it == cells.end() || it->second.first == 0
                               ? 0.0
                               : it->second.first / it->second.second * 100;
      row.Set(column, Value(edition::ToFixed(share, 2)));
    }
    rows.push_back(Value(row));
  }
  GridDone(f, Value(M{{"Records", Value(rows)}, {"Count", Value(std::int64_t(rows.size()))}}));
  return Value(f.ri);
}

Value DGValidatedCountryField(const Base& base, wendle::WebContext& k) {
  a::Frame f(base, k,
             GridPolicy("get Title Column Validated Business by Country Datagrid ", false));
  if (!f) return {};
  FilterRanked req;
  f.Decode(k.GetPayload(req));
  M match = Match(f, req, StandardAnalysisTerms());
  if (req.WorstType == a::kind::kCountryBusinnessValidated) {
    match.Set("status", a::InCondition({Value("V"), Value("E"), Value("C")}));
  } else if (req.WorstType == a::kind::kCountryBusinnessEnriched) {
    match.Set("status", Value("C"));
  }
  auto column = [](std::string field, std::string title, std::int64_t width, const char* header,
                   const char* cell) {
    return Value(M{{"field", Value(std::move(field))},
                   {"title", Value(std::move(title))},
                   {"width", Value(width)},
                   {"headerAttributes", Value(M{{"class", Value(header)}})},
                   {"attributes", Value(M{{"class", Value(cell)}})}});
  };
  List out = List::Make();
  out.push_back(column("categoryname_", "BUSINESS FUNCTION", 150, "align-left", "field-ellipsis rank"));
  a::Rows r = f.Stream(base.Ctx.Connection, kValidationRaw,
                       a::Stages({a::Stage("$match", Value(match)),
                                  a::Stage("$group", Value(M{{"_id", Value("$receivercountry")}}))}),
                       [&](const M& row) {
                         const std::string country = row.GetString("_id");
                         out.push_back(column(a::CategoryKey(country, true), country, 100,
                                              "align-right", "field-ellipsis align-right"));
                       });
  if (f.Read(r) || r.err) return Answer(f);
  GridDone(f, Value(M{{"Records", Value(out)}, {"Count", Value(std::int64_t(out.size()))}}));
  return Value(f.ri);
}

}  // namespace ed2016::ocir
